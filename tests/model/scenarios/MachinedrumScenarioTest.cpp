/*
 * Drives Machinedrum transfers. A backup repair goes through the shared flow, and a three-machine
 * SysEx file is sent over the MDS handshake to a simulated Machinedrum set to reject one machine
 * once.
 */
#include "model/scenarios/ScenarioFlows.hpp"
#include "model/support/SimulatedMDSMachinedrum.hpp"


#include <gtest/gtest.h>

namespace q7::testing {
namespace {

using StateKind = TransferItem::State::Kind;

TEST(MachinedrumScenario, ABackupWithMissingAndDamagedRecordsIsRepairedAndSavesWhole) {
    MachinedrumBench bench;
    bench.start({});
    receiveAndRepairMachinedrumBackup(bench);
}

TEST(MachinedrumScenario, AMachineRejectedOnceIsInstalledWhenSentAgain) {
    ScenarioBench bench("Machinedrum");
    // The simulated machine listens on the bench's destination port and answers on its source
    // port.
    SimulatedMDSMachinedrum machinedrum(bench.harness.platform(), bench.ports.destination, bench.ports.source);
    machinedrum.rejectMachine(1, 11, 0); // busy
    bench.start({.delayTicks = 0, .useMDSHandshake = true});
    bench.importFiles({bench.folder.write("Drums.syx", threeMachineFile())});
    ASSERT_EQ(bench.selectedNames(), std::vector<std::string>{"Drums.syx"});

    // The first send fails on the rejection, with one machine already stored and the rest of the
    // queue stopped.
    ASSERT_TRUE(bench.sendSelection());
    const std::string rejection = "Machinedrum rejected the machine: busy (detail 0).";
    EXPECT_EQ(bench.item("Drums.syx").state, TransferItem::State::failed(rejection));
    EXPECT_EQ(bench.model->statusText(), rejection + " \u2022 1 MDS machine already stored; remaining queue stopped");
    EXPECT_EQ(machinedrum.storedCount(), 1u);

    ASSERT_TRUE(bench.sendSelection());
    EXPECT_EQ(bench.item("Drums.syx").state.kind, StateKind::installed);
    EXPECT_EQ(bench.model->statusText(), "Installed 3 MDS machines");
    // Resending sends the whole file, so the count is the earlier 1 plus all 3, and the detail
    // names each wire slot.
    EXPECT_EQ(machinedrum.storedCount(), 4u) << "the first machine is stored again with the other two";
    for (const std::string slot : {"U01", "U02", "U03"}) {
        EXPECT_NE(bench.item("Drums.syx").detail.find("(wire slot " + slot + ", generation 11259375, matching content ID)."),
                  std::string::npos)
            << bench.item("Drums.syx").detail;
    }
}

} // namespace
} // namespace q7::testing
