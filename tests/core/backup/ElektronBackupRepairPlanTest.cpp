/*
 * Tests the device-independent repair plan that decides whether a capture is a repairable
 * Machinedrum, Monomachine stock or Monomachine EMS backup. It forwards requests, keys,
 * replacement checks and applying to the matching device plan. Keys wrap a device key in
 * ElektronBackupRecordKey, which the md and mnm helpers build. Cases trace the detection
 * thresholds, force a profile, and check that cross-device keys and records are refused. They also
 * check the validation summary before and after repair, and the ordering, hashing and names of
 * keys and profiles.
 */
#include "ElektronDumpFixtures.hpp"

#include "core/backup/ElektronBackupRepairPlan.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <unordered_set>

namespace q7 {
namespace {

using fixtures::record;
using MD = MachinedrumDumpCommand;
using MNM = MonomachineDumpCommand;

ElektronBackupRecordKey md(MD command, std::uint8_t position) {
    return ElektronBackupRecordKey::machinedrum({command, position});
}

ElektronBackupRecordKey mnm(MNM command, std::uint8_t position) {
    return ElektronBackupRecordKey::monomachine({command, position});
}

// The first count records of every command of the Monomachine's stock bank.
std::vector<Bytes> monomachineRecords(std::uint8_t globals, std::uint8_t kits, std::uint8_t patterns,
                                      std::uint8_t songs) {
    std::vector<Bytes> messages;
    const std::pair<MNM, std::uint8_t> counts[] = {
        {MNM::global, globals}, {MNM::kit, kits}, {MNM::pattern, patterns}, {MNM::song, songs}};
    for (const auto& [command, count] : counts) {
        // Counts are uint8_t, so position stays below 255 and the loop ends.
        for (std::uint8_t position = 0; position < count; ++position) {
            messages.push_back(record(MonomachineRecordKey{command, position}));
        }
    }
    return messages;
}

// Keeps the first count messages in bank order; no case asks for more than the bank holds.
std::vector<Bytes> firstRecords(std::vector<Bytes> messages, std::size_t count) {
    messages.resize(count);
    return messages;
}

std::vector<Bytes> joined(std::vector<Bytes> a, const std::vector<Bytes>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

TEST(ElektronBackupRepairPlan, DetectsOnlyARepairableBackupOfOneDevice) {
    const auto mdBank = fixtures::bank(MachinedrumBankProfile::standard);
    // Records in bank order: 8 globals, 64 kits, then patterns, then songs.
    auto mdAllCommands = [&](std::size_t patterns) {
        // 8 globals and 64 kits make 72, then the first patterns, plus song 0: 43 patterns give
        // 116 records, 42 give 115.
        auto messages = firstRecords(mdBank, 72 + patterns);
        messages.push_back(record(MachinedrumRecordKey{MD::song, 0}));
        return messages;
    };
    auto withEMSMessage = [](std::vector<Bytes> messages) {
        messages.push_back(fixtures::emsBankExtension());
        return messages;
    };
    // Each case gives the profile detection should return, or nullopt when the capture is no
    // repairable backup of one device. 116 Machinedrum records across all commands qualify and 115
    // do not. A Monomachine capture with songs only up to 11 needs the EMS extension message. With
    // a song at 12 it qualifies as stock from 138 records but not 137. Complete banks need no
    // repair, and mixed devices are refused.
    const struct {
        const char* name;
        std::vector<Bytes> messages;
        std::optional<ElektronBackupProfile> profile;
    } cases[] = {
        {"empty", {}, std::nullopt},
        {"Machinedrum kits and patterns only", std::vector<Bytes>(mdBank.begin() + 8, mdBank.begin() + 200), std::nullopt},
        {"116 Machinedrum records", mdAllCommands(43), ElektronBackupProfile::machinedrum},
        {"115 Machinedrum records", mdAllCommands(42), std::nullopt},
        {"records of both devices", joined(mdAllCommands(100), {record(MonomachineRecordKey{MNM::kit, 0})}),
         std::nullopt},
        {"complete Machinedrum bank", mdBank, std::nullopt},
        {"150 Monomachine records, songs up to 11", monomachineRecords(8, 60, 70, 12), std::nullopt},
        {"the same with an EMS bank extension message", withEMSMessage(monomachineRecords(8, 60, 70, 12)),
         ElektronBackupProfile::monomachineEMS},
        {"138 Monomachine records with a song at 12", monomachineRecords(8, 60, 57, 13),
         ElektronBackupProfile::monomachineStock},
        {"137 Monomachine records with a song at 12", monomachineRecords(8, 60, 56, 13), std::nullopt},
        {"complete Monomachine EMS bank", fixtures::emsBank(), std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto plan = ElektronBackupRepairPlan::make(c.messages, 0);
        // Compares profiles only, mapping a missing plan to nullopt.
        EXPECT_EQ(plan ? std::optional(plan->profile()) : std::nullopt, c.profile);
    }
}

TEST(ElektronBackupRepairPlan, BuildsTheDevicePlanForAGivenBankWithoutDetection) {
    // A single Monomachine kit 0 from device 4, tried under each forced profile with fallback 200.
    const std::vector<Bytes> oneKit{record(MonomachineRecordKey{MNM::kit, 0}, 4)};
    const struct {
        ElektronBackupProfile profile;
        std::int64_t expectedRecordCount;
    } cases[] = {
        {ElektronBackupProfile::monomachineStock, 288},
        {ElektronBackupProfile::monomachineEMS, 276},
        {ElektronBackupProfile::machinedrum, 232},
    };
    for (const auto& c : cases) {
        const auto plan = ElektronBackupRepairPlan::make(oneKit, c.profile, 200);
        ASSERT_TRUE(plan);
        EXPECT_EQ(plan->profile(), c.profile);
        EXPECT_EQ(plan->expectedRecordCount(), c.expectedRecordCount);
        // Monomachine plans target every key but kit 0; the Machinedrum plan finds no record of
        // its own device, so it targets its whole bank.
        EXPECT_EQ(plan->targets().size(), static_cast<std::size_t>(c.expectedRecordCount) -
                                              (c.profile == ElektronBackupProfile::machinedrum ? 0 : 1));
        // Device 4 comes from the Monomachine record; the Machinedrum plan falls back, and 200
        // comes out as 127.
        EXPECT_EQ(plan->deviceID(), c.profile == ElektronBackupProfile::machinedrum ? 127 : 4);
    }
    // Even with a forced profile, a complete bank gives no plan.
    EXPECT_EQ(ElektronBackupRepairPlan::make(fixtures::bank(MachinedrumBankProfile::standard),
                                             ElektronBackupProfile::machinedrum, 0),
              std::nullopt);
}

// Machinedrum bank lacking kit 10, detected without a given profile; SetUp asserts a plan exists
// so each test can dereference it.
class MachinedrumRepair : public ::testing::Test {
protected:
    void SetUp() override {
        messages = fixtures::without(bank, MachinedrumRecordKey{MD::kit, 10});
        plan = ElektronBackupRepairPlan::make(messages, 0);
        ASSERT_TRUE(plan);
    }

    const std::vector<Bytes> bank = fixtures::bank(MachinedrumBankProfile::standard);
    std::vector<Bytes> messages;
    std::optional<ElektronBackupRepairPlan> plan;
};

TEST_F(MachinedrumRepair, ForwardsToTheMachinedrumPlan) {
    EXPECT_EQ(plan->profile(), ElektronBackupProfile::machinedrum);
    EXPECT_EQ(plan->targets(), std::vector{md(MD::kit, 10)});
    // Product 0x02, device 0, kit identifier 0x53 and position 10 as 0x0A.
    EXPECT_EQ(plan->request(md(MD::kit, 10)), (Bytes{0xF0, 0x00, 0x20, 0x3C, 0x02, 0x00, 0x53, 0x0A, 0xF7}));
    // Monomachine keys and records are foreign to a Machinedrum plan: no request and no key.
    EXPECT_EQ(plan->request(mnm(MNM::kit, 10)), std::nullopt);
    EXPECT_EQ(plan->key(record(MachinedrumRecordKey{MD::song, 4})), md(MD::song, 4));
    EXPECT_EQ(plan->key(record(MonomachineRecordKey{MNM::song, 4})), std::nullopt);
}

TEST_F(MachinedrumRepair, AnyValidRecordOfTheDeviceIsAValidReplacement) {
    // Pattern 99 is no target yet counts as valid, so validity does not depend on which keys are
    // wanted.
    EXPECT_TRUE(plan->isValidReplacement(record(MachinedrumRecordKey{MD::pattern, 99})));
    EXPECT_FALSE(plan->isValidReplacement(fixtures::damaged(record(MachinedrumRecordKey{MD::kit, 10}))));
    EXPECT_FALSE(plan->isValidReplacement(record(MonomachineRecordKey{MNM::kit, 10})));
}

TEST_F(MachinedrumRepair, AppliesOnlyReplacementsOfItsDevice) {
    const Bytes kit10 = record(MachinedrumRecordKey{MD::kit, 10});
    // A Machinedrum record under a Monomachine key is ignored, leaving the capture unchanged.
    EXPECT_EQ(plan->applying({{mnm(MNM::kit, 10), kit10}}, messages), messages);
    const auto repaired = plan->applying({{md(MD::kit, 10), kit10}}, messages);
    EXPECT_EQ(repaired, bank);

    const auto summary = plan->validationSummary(repaired);
    // After repair: valid, 232 recognised records, zero in every count and no warning.
    EXPECT_EQ(summary, (ElektronBackupValidationSummary{true, 232, 0, 0, 0, 0, std::nullopt}));
}

TEST_F(MachinedrumRepair, SummarisesWhatIsStillWrong) {
    // Only kit 10 is missing, so 231 records are recognised and the warning uses the singular.
    const auto summary = plan->validationSummary(messages);
    EXPECT_FALSE(summary.isValid);
    EXPECT_EQ(summary.recognizedRecordCount, 231);
    EXPECT_EQ(summary.missingRecordCount, 1);
    EXPECT_EQ(summary.correctiveWarning,
              "Machinedrum backup incomplete: 1 record is missing. Re-receive or repair the backup.");
}

TEST(ElektronBackupRepairPlan, RepairsAMonomachineEMSBackup) {
    auto messages = fixtures::emsBank();
    const MonomachineRecordKey song11{MNM::song, 11};
    // Song 11 keeps its place but fails its checksum.
    std::replace(messages.begin(), messages.end(), record(song11), fixtures::damaged(record(song11)));
    const auto plan = ElektronBackupRepairPlan::make(messages, 0);
    ASSERT_TRUE(plan);
    EXPECT_EQ(plan->profile(), ElektronBackupProfile::monomachineEMS);
    EXPECT_EQ(plan->targets(), std::vector{mnm(MNM::song, 11)});
    // A damaged record counts as invalid rather than missing, and the warning asks only to
    // re-receive.
    EXPECT_EQ(plan->validationSummary(messages).invalidRecordCount, 1);
    EXPECT_EQ(plan->validationSummary(messages).correctiveWarning,
              "Monomachine backup incomplete: 1 record failed length or checksum validation. Re-receive the backup.");
    // The Machinedrum-keyed entry is ignored by a Monomachine plan; the Monomachine one restores
    // the bank.
    const auto repaired = plan->applying({{mnm(MNM::song, 11), record(song11)}, {md(MD::song, 11), record(song11)}},
                                         messages);
    EXPECT_EQ(repaired, fixtures::emsBank());
    EXPECT_TRUE(plan->validationSummary(repaired).isValid);
}

TEST(ElektronBackupRecordKey, SortsMonomachineKeysFirst) {
    // Monomachine song 11 sorts before Machinedrum global 0; within a device, keys order by
    // command, then position.
    EXPECT_LT(mnm(MNM::song, 11), md(MD::global, 0));
    EXPECT_LT(md(MD::global, 7), md(MD::kit, 0));
    EXPECT_LT(mnm(MNM::kit, 0), mnm(MNM::kit, 1));
    EXPECT_NE(mnm(MNM::kit, 1), md(MD::kit, 1));
    EXPECT_EQ(md(MD::pattern, 17).displayName(), "pattern 17");
    // Equal command and position on different devices hash apart, while the duplicate Machinedrum
    // kit 1 collapses, leaving 2.
    const std::unordered_set<ElektronBackupRecordKey> keys{mnm(MNM::kit, 1), md(MD::kit, 1), md(MD::kit, 1)};
    EXPECT_EQ(keys.size(), 2u);
}

TEST(ElektronBackupProfile, NamesItsCasesAndDevices) {
    const struct {
        ElektronBackupProfile profile;
        const char* rawValue;
        const char* deviceDisplayName;
    } cases[] = {
        {ElektronBackupProfile::monomachineStock, "monomachineStock", "Monomachine"},
        {ElektronBackupProfile::monomachineEMS, "monomachineEMS", "Monomachine"},
        {ElektronBackupProfile::machinedrum, "machinedrum", "Machinedrum"},
    };
    for (const auto& c : cases) {
        // Raw values round-trip through fromRawValue; both Monomachine profiles share one display
        // name.
        EXPECT_EQ(rawValue(c.profile), c.rawValue);
        EXPECT_EQ(ElektronBackupProfiles::fromRawValue(c.rawValue), c.profile);
        EXPECT_EQ(deviceDisplayName(c.profile), c.deviceDisplayName);
    }
    // The device name alone is not a raw value of any profile.
    EXPECT_EQ(ElektronBackupProfiles::fromRawValue("monomachine"), std::nullopt);
}

} // namespace
} // namespace q7
