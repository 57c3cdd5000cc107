#pragma once

// Whole jobs of the application as a user does them, against simulated
// instruments, each asserting what the user sees and what reaches the disk.
// The scenarios run them alone, and the diagnostic capture runs them again
// under a capture.

#include "model/scenarios/ScenarioBench.hpp"
#include "model/support/SimulatedElektronInstrument.hpp"
#include "model/support/SimulatedTM1.hpp"

#include "core/backup/MachinedrumDumpValidator.hpp"

#include <cstdint>
#include <map>
#include <memory>
#include <set>
#include <utility>
#include <vector>

namespace q7::testing {

// A Monomachine behind a TM-1 that runs up to x20.
class MonomachineBench : public ScenarioBench {
public:
    MonomachineBench();

    SimulatedElektronInstrument monomachine;
    SimulatedTM1 tm1;
};

// A mono 16-bit WAV file of one cycle with the given harmonics.
Bytes oneCycleWAV(int harmonics);

// The Monomachine sends back the waveforms for positions 10 to 12, the middle
// one in framed fragments: waveformsBackByteCount bytes in all.
void sendWaveformsBack(MonomachineBench& bench, const std::map<int, Bytes>& waveforms);
inline constexpr std::int64_t waveformsBackByteCount = 7'027 * 2 + 3'000 + 2'002 + 2'029;

// Three WAV files dropped on the window become DigiPRO waveforms at positions
// 10 to 12, go to the Monomachine at x4 Turbo, come back by a receive (one of
// them in framed fragments) and are saved: the saved files are the created
// waveforms byte for byte.
void sendAndReceiveDigiPROWaveforms(MonomachineBench& bench);

// A Machinedrum behind the instrument's route.
class MachinedrumBench : public ScenarioBench {
public:
    MachinedrumBench();

    SimulatedElektronInstrument machinedrum;
};

// A standard Machinedrum backup as sent with kit 5 and song 2 missing and
// pattern 17 damaged.
struct DamagedMachinedrumBackup {
    using Command = MachinedrumDumpCommand;
    // A dump identifier and a position, as a request for one record names them.
    using Request = std::pair<std::uint8_t, std::uint8_t>;

    DamagedMachinedrumBackup();
    std::int64_t sentByteCount() const { return static_cast<std::int64_t>(joined(sent).size()); }
    // The records the repair has to ask for again.
    static std::set<Request> repairRequests();

    std::vector<Bytes> whole;
    std::vector<Bytes> sent;
};

// A Machinedrum backup arrives with two records missing and one damaged; the
// repair asks for each of the three again, and the saved .syx validates whole.
void receiveAndRepairMachinedrumBackup(MachinedrumBench& bench);

// F0 ... F7 frames of three machines for the user slots 1 to 3, as a machine file holds them.
Bytes threeMachineFile();

} // namespace q7::testing
