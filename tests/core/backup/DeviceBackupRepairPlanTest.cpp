/*
 * Typed tests run one set of repair-plan cases against three setups: the Machinedrum standard
 * bank, the Monomachine stock bank and the Monomachine EMS bank. Each setup struct supplies the
 * plan type, bank profile, product byte and a generator of its complete bank. The fixture turns
 * these into helpers that build keys, records, plans and simulated device replies. Plans come from
 * a captured message list through Plan::make. A clean capture yields no plan; otherwise targets
 * lists the keys to request, and requiresNormalization flags surplus or stray messages. The cases
 * then check how applying merges replies into the capture, including the full round trip from
 * request to reply to restored bank.
 */
#include "ElektronDumpFixtures.hpp"

#include "core/backup/MachinedrumBackupRepairPlan.hpp"
#include "core/backup/MonomachineBackupRepairPlan.hpp"

#include <gtest/gtest.h>

#include <algorithm>

namespace q7 {
namespace {

using fixtures::record;

// The device plans behave alike; each case is one device and bank.
struct MachinedrumStandard {
    using Plan = MachinedrumBackupRepairPlan;
    static constexpr auto profile = MachinedrumBankProfile::standard;
    // Product byte at index 4 of every dump and request; 0x02 is what fixtures::record writes for
    // Machinedrum records.
    static constexpr std::uint8_t product = 0x02;
    static std::vector<Bytes> bank(std::uint8_t device = 0) { return fixtures::bank(profile, device); }
};

struct MonomachineStock {
    using Plan = MonomachineBackupRepairPlan;
    static constexpr auto profile = MonomachineBankProfile::stock;
    // Same byte for Monomachine records, 0x03, shared by the stock and EMS setups.
    static constexpr std::uint8_t product = 0x03;
    static std::vector<Bytes> bank(std::uint8_t device = 0) { return fixtures::bank(profile, device); }
};

struct MonomachineEMS {
    using Plan = MonomachineBackupRepairPlan;
    static constexpr auto profile = MonomachineBankProfile::ems;
    static constexpr std::uint8_t product = 0x03;
    // Unlike the other setups, this capture begins with the bank extension message ahead of the
    // records, so message indices here are shifted by one against the key list.
    static std::vector<Bytes> bank(std::uint8_t device = 0) { return fixtures::emsBank(device); }
};

// Test fixture instantiated once per setup in Devices; members are static helpers so cases can
// reach them through this-> or TestFixture.
template <typename Device>
class DeviceBackupRepairPlan : public ::testing::Test {
protected:
    using Plan = typename Device::Plan;
    using Key = typename Plan::Key;
    using Command = typename Plan::Command;

    static Key key(Command command, std::uint8_t position) { return {command, position}; }
    static Bytes recordOf(Command command, std::uint8_t position, std::uint8_t device = 0) {
        return record(key(command, position), device);
    }
    // The profile is always the setup's own, so these cases never exercise profile inference; the
    // fallback device ID only matters when no captured record supplies a device byte.
    static std::optional<Plan> plan(const std::vector<Bytes>& messages, std::uint8_t fallbackDeviceID = 0) {
        return Plan::make(messages, Device::profile, fallbackDeviceID);
    }
    // Replaces every equal message; record bytes depend on command, position and device, so within
    // one bank exactly one entry matches.
    static void replace(std::vector<Bytes>& messages, const Bytes& from, const Bytes& to) {
        std::replace(messages.begin(), messages.end(), from, to);
    }
    // What the device would answer to a request.
    static Bytes reply(const Bytes& request) {
        // Requests are laid out F0 00 20 3C product device identifier position F7, so index 6
        // holds the request identifier and the dump command is one less, e.g. a pattern request
        // 0x68 gives dump ID 0x67.
        const auto command = dumpCommand<Command>(static_cast<std::uint8_t>(request.at(6) - 1));
        // The reply copies the request's position (index 7) and device byte (index 5), so a
        // request built for device 5 is answered with a device-5 record.
        return record(key(command.value(), request.at(7)), request.at(5));
    }

    // A fresh complete bank with device byte 0 for each test.
    std::vector<Bytes> bank = Device::bank();
};

using Devices = ::testing::Types<MachinedrumStandard, MonomachineStock, MonomachineEMS>;
TYPED_TEST_SUITE(DeviceBackupRepairPlan, Devices);

// With exactly one valid record per key and nothing else, there is nothing to request or drop, so
// make returns no plan at all.
TYPED_TEST(DeviceBackupRepairPlan, CleanBankNeedsNoPlan) {
    EXPECT_EQ(this->plan(this->bank), std::nullopt);
}

TYPED_TEST(DeviceBackupRepairPlan, SurplusCopyOnlyNeedsNormalization) {
    auto messages = this->bank;
    // A second valid kit 3 leaves every key covered, but the duplicate still has to go.
    messages.push_back(this->recordOf(TestFixture::Command::kit, 3));
    const auto plan = this->plan(messages);
    ASSERT_TRUE(plan);
    EXPECT_TRUE(plan->targets.empty());
    EXPECT_TRUE(plan->requiresNormalization);
    EXPECT_EQ(plan->profile, TypeParam::profile);
    EXPECT_EQ(plan->expectedRecordCount, expectedRecordCount(TypeParam::profile));
}

TYPED_TEST(DeviceBackupRepairPlan, StrayRecordsNeedNormalization) {
    // Dump header followed by a lone 0x01 and no position byte, so no key can be read from it.
    const Bytes withoutPosition{0xF0, 0x00, 0x20, 0x3C, TypeParam::product, 0x00, 0x67, 0x01, 0xF7};
    // Song 100 is well formed but its position lies outside the bank.
    for (const Bytes& stray : {withoutPosition, this->recordOf(TestFixture::Command::song, 100)}) {
        auto messages = this->bank;
        messages.push_back(stray);
        const auto plan = this->plan(messages);
        ASSERT_TRUE(plan);
        EXPECT_TRUE(plan->targets.empty());
        EXPECT_TRUE(plan->requiresNormalization);
    }
}

TYPED_TEST(DeviceBackupRepairPlan, TargetsMissingAndDamagedKeysInKeyOrder) {
    using Command = typename TestFixture::Command;
    // Every record carries device byte 5, so the plan's device ID and its requests use 5 rather
    // than the fallback 0.
    auto messages = TypeParam::bank(5);
    const Bytes song2 = this->recordOf(Command::song, 2, 5);
    const Bytes pattern7 = this->recordOf(Command::pattern, 7, 5);
    this->replace(messages, song2, fixtures::damaged(song2));
    std::erase(messages, pattern7);
    // A damaged copy next to a valid one is no target.
    messages.push_back(fixtures::damaged(this->recordOf(Command::kit, 1, 5)));

    const auto plan = this->plan(messages);
    ASSERT_TRUE(plan);
    // Targets come out in key order with command before position: pattern 7 precedes song 2. The
    // damaged kit 1 copy adds no target because a valid kit 1 remains.
    EXPECT_EQ(plan->targets, (std::vector{this->key(Command::pattern, 7), this->key(Command::song, 2)}));
    EXPECT_TRUE(plan->requiresNormalization);
    EXPECT_EQ(plan->deviceID, 5);
    // Identifier 0x68 for pattern, device 5 at index 5 and position 7 at index 7.
    EXPECT_EQ(plan->request(plan->targets[0]), (Bytes{0xF0, 0x00, 0x20, 0x3C, TypeParam::product, 5, 0x68, 7, 0xF7}));
    EXPECT_EQ(plan->request(plan->targets[1]), (Bytes{0xF0, 0x00, 0x20, 0x3C, TypeParam::product, 5, 0x6A, 2, 0xF7}));
}

TYPED_TEST(DeviceBackupRepairPlan, RequestsAllFourKinds) {
    using Command = typename TestFixture::Command;
    // An empty capture still yields a plan, so requests can be built for any key, here with
    // fallback device 3.
    const auto plan = this->plan({}, 3);
    ASSERT_TRUE(plan);
    // Each command's request identifier, one above its dump ID as reply() assumes.
    const std::pair<Command, std::uint8_t> requests[] = {
        {Command::global, 0x51}, {Command::kit, 0x53}, {Command::pattern, 0x68}, {Command::song, 0x6A}};
    for (const auto& [command, identifier] : requests) {
        EXPECT_EQ(plan->request(this->key(command, 4)),
                  (Bytes{0xF0, 0x00, 0x20, 0x3C, TypeParam::product, 3, identifier, 4, 0xF7}));
    }
    // No request can carry a position of 0x80 or above.
    EXPECT_EQ(plan->request(this->key(Command::pattern, 0x80)), std::nullopt);
}

TYPED_TEST(DeviceBackupRepairPlan, DeviceIDIsTheMostFrequentDeviceByte) {
    using Command = typename TestFixture::Command;
    // Device bytes 1, 0, 0, 1 give a two-to-two tie that resolves to 0. The fallback 9 is not used
    // while records exist.
    const std::vector<Bytes> tie{this->recordOf(Command::kit, 0, 1), this->recordOf(Command::kit, 1, 0),
                                 this->recordOf(Command::kit, 2, 0), this->recordOf(Command::kit, 3, 1)};
    EXPECT_EQ(this->plan(tie, 9)->deviceID, 0);

    // Two of three records carry 3, so 3 wins over 1.
    const std::vector<Bytes> majority{this->recordOf(Command::kit, 0, 1), this->recordOf(Command::kit, 1, 3),
                                      this->recordOf(Command::kit, 2, 3)};
    EXPECT_EQ(this->plan(majority, 9)->deviceID, 3);
}

TYPED_TEST(DeviceBackupRepairPlan, EmptyCaptureTargetsTheWholeBankFromTheFallbackDevice) {
    // No records, so the fallback decides the device: 200 lies above the 7-bit range and comes out
    // as 127, while 9 passes through unchanged.
    const auto plan = this->plan({}, 200);
    ASSERT_TRUE(plan);
    // Every key of the profile is a target, and with nothing captured nothing needs dropping.
    EXPECT_EQ(plan->targets, expectedKeys(TypeParam::profile));
    EXPECT_EQ(plan->deviceID, 127);
    EXPECT_FALSE(plan->requiresNormalization);
    EXPECT_EQ(this->plan({}, 9)->deviceID, 9);
}

TYPED_TEST(DeviceBackupRepairPlan, KeyOfAMessage) {
    using Command = typename TestFixture::Command;
    using Plan = typename TestFixture::Plan;
    // key reads only the header's command and position, so a damaged record still maps to its key.
    EXPECT_EQ(Plan::key(this->recordOf(Command::pattern, 9)), this->key(Command::pattern, 9));
    EXPECT_EQ(Plan::key(fixtures::damaged(this->recordOf(Command::song, 1))), this->key(Command::song, 1));
    EXPECT_EQ(Plan::key(Bytes{0xF0, 0x00, 0x20, 0x3C, TypeParam::product, 0x00, 0x67, 0x01, 0xF7}), std::nullopt);
    EXPECT_EQ(Plan::key(fixtures::noteOnLikeSysEx), std::nullopt);
    // A well-formed dump under the other device's product byte must give no key, so keys never
    // cross devices.
    const std::uint8_t otherProduct = TypeParam::product == 0x02 ? 0x03 : 0x02;
    EXPECT_EQ(Plan::key(fixtures::dumpRecord(otherProduct, 0, 0x52, 1, {})), std::nullopt);
}

TYPED_TEST(DeviceBackupRepairPlan, ApplyingPutsLackingRecordsIntoKeyOrder) {
    using Command = typename TestFixture::Command;
    // Kit 10 sits mid-bank and the last record at the end; applying must put each back into its
    // key-order slot.
    const Bytes kit10 = this->recordOf(Command::kit, 10);
    const Bytes lastSong = this->bank.back();
    auto messages = this->bank;
    std::erase(messages, kit10);
    std::erase(messages, lastSong);
    const auto plan = this->plan(messages);
    ASSERT_TRUE(plan);
    const auto lastSongKey = *TestFixture::Plan::key(lastSong);
    // lastSongKey is read from the message itself, since the bank's final key depends on the
    // profile.
    EXPECT_EQ(plan->applying({{this->key(Command::kit, 10), kit10}, {lastSongKey, lastSong}}, messages), this->bank);
}

TYPED_TEST(DeviceBackupRepairPlan, ApplyingKeepsOneValidRecordPerKeyAtTheFirstRecordsPlace) {
    using Command = typename TestFixture::Command;
    // Kit 4 is damaged with no other copy, so it alone becomes a target; pattern 2 is damaged too,
    // but a valid copy is appended later.
    const Bytes kit4 = this->recordOf(Command::kit, 4);
    const Bytes pattern2 = this->recordOf(Command::pattern, 2);
    auto messages = this->bank;
    this->replace(messages, kit4, fixtures::damaged(kit4));
    this->replace(messages, pattern2, fixtures::damaged(pattern2));
    messages.push_back(pattern2);                     // a later valid copy
    messages.push_back(this->recordOf(Command::global, 0)); // a second copy
    messages.insert(messages.begin() + 3, fixtures::noteOnLikeSysEx);
    messages.push_back(this->recordOf(Command::song, 100)); // outside the bank
    const auto plan = this->plan(messages);
    ASSERT_TRUE(plan);
    EXPECT_EQ(plan->targets, std::vector{this->key(Command::kit, 4)});
    // The later valid pattern 2 takes the damaged one's place, the kit 4 reply fills its slot, and
    // the second global 0, the non-dump SysEx and song 100 are dropped, giving back the bank.
    EXPECT_EQ(plan->applying({{this->key(Command::kit, 4), kit4}}, messages), this->bank);
}

TYPED_TEST(DeviceBackupRepairPlan, ApplyingIgnoresInvalidReplacementsAndKeysOutsideTheBank) {
    using Command = typename TestFixture::Command;
    const Bytes kit7 = this->recordOf(Command::kit, 7);
    // The bank lacking kit 7, which makes kit 7 a target.
    const auto messages = fixtures::without(this->bank, this->key(Command::kit, 7));
    const auto plan = this->plan(messages);
    ASSERT_TRUE(plan);
    // A damaged record for a real target and a valid record for a key outside the bank; applying
    // must reject both and return the capture unchanged.
    const typename TestFixture::Plan::Replacements replacements{
        {this->key(Command::kit, 7), fixtures::damaged(kit7)},
        {this->key(Command::song, 100), this->recordOf(Command::song, 100)},
    };
    EXPECT_EQ(plan->applying(replacements, messages), messages);
}

TYPED_TEST(DeviceBackupRepairPlan, ApplyingDoesNotCompareAReplacementWithItsKey) {
    using Command = typename TestFixture::Command;
    const auto messages = fixtures::without(this->bank, this->key(Command::kit, 7));
    const auto plan = this->plan(messages);
    ASSERT_TRUE(plan);
    const Bytes kit8 = this->recordOf(Command::kit, 8);
    // A valid kit 8 supplied under the kit 7 key is inserted without checking its header against
    // the key, so kit 8 now appears twice.
    const auto repaired = plan->applying({{this->key(Command::kit, 7), kit8}}, messages);
    EXPECT_EQ(std::count(repaired.begin(), repaired.end(), kit8), 2);
}

TYPED_TEST(DeviceBackupRepairPlan, ApplyingPrefersAReplacementToAValidCapturedRecord) {
    using Command = typename TestFixture::Command;
    auto messages = this->bank;
    messages.push_back(messages.back()); // a surplus copy, so that a plan exists
    const auto plan = this->plan(messages);
    ASSERT_TRUE(plan);
    // The same key from device 2 differs from the captured device-0 copy, so the expected bank
    // differs only at kit 8.
    const Bytes kit8FromDevice2 = this->recordOf(Command::kit, 8, 2);
    auto expected = this->bank;
    this->replace(expected, this->recordOf(Command::kit, 8), kit8FromDevice2);
    // The replacement wins over the valid captured kit 8, and the surplus last record is dropped.
    EXPECT_EQ(plan->applying({{this->key(Command::kit, 8), kit8FromDevice2}}, messages), expected);
}

TYPED_TEST(DeviceBackupRepairPlan, ApplyingInsertsBeforeTheFirstRecordThatSortsAfter) {
    using Command = typename TestFixture::Command;
    const Bytes global0 = this->recordOf(Command::global, 0);
    const Bytes global1 = this->recordOf(Command::global, 1);
    const Bytes kit1 = this->recordOf(Command::kit, 1);
    const Bytes kit2 = this->recordOf(Command::kit, 2);
    const Bytes kit3 = this->recordOf(Command::kit, 3);
    const Bytes song0 = this->recordOf(Command::song, 0);
    // The capture is out of key order: kit 3, global 0, kit 1.
    const std::vector<Bytes> messages{kit3, global0, kit1};
    const auto plan = this->plan(messages);
    ASSERT_TRUE(plan);
    // Each new record goes before the first captured record whose key sorts after it, else to the
    // end. Global 1 and kit 2 both land before kit 3 at index 0, in key order between themselves.
    // Nothing sorts after song 0, so it is appended. Captured records keep their own relative
    // order.
    EXPECT_EQ(plan->applying({{this->key(Command::kit, 2), kit2},
                              {this->key(Command::global, 1), global1},
                              {this->key(Command::song, 0), song0}},
                             messages),
              (std::vector{global1, kit2, kit3, global0, kit1, song0}));
}

TYPED_TEST(DeviceBackupRepairPlan, RepliesToEveryRequestRestoreTheBank) {
    using Command = typename TestFixture::Command;
    // Global 0, pattern 64 and the last record go missing and kit 30 is damaged, giving four
    // targets. The extra pattern 3 and the non-dump SysEx only need dropping.
    auto messages = this->bank;
    std::erase(messages, this->recordOf(Command::global, 0));
    std::erase(messages, this->recordOf(Command::pattern, 64));
    std::erase(messages, this->bank.back());
    this->replace(messages, this->recordOf(Command::kit, 30), fixtures::damaged(this->recordOf(Command::kit, 30)));
    messages.push_back(this->recordOf(Command::pattern, 3));
    messages.insert(messages.begin() + 10, fixtures::noteOnLikeSysEx);

    const auto plan = this->plan(messages);
    ASSERT_TRUE(plan);
    // Exactly the four faulty keys; neither the duplicate nor the stray becomes a target.
    ASSERT_EQ(plan->targets.size(), 4u);
    typename TestFixture::Plan::Replacements replacements;
    for (const auto& target : plan->targets) {
        // Each target's request is answered by the simulated device, so the replies alone must
        // restore the bank.
        replacements.emplace(target, this->reply(plan->request(target).value()));
    }
    EXPECT_EQ(plan->applying(replacements, messages), this->bank);
}

TYPED_TEST(DeviceBackupRepairPlan, ApplyingCanKeepWhatTheCaptureHeldBesideTheBank) {
    using Command = typename TestFixture::Command;
    const Bytes kit4 = this->recordOf(Command::kit, 4);
    const Bytes kit7 = this->recordOf(Command::kit, 7);
    const Bytes kit8 = this->recordOf(Command::kit, 8);
    const Bytes pattern2 = this->recordOf(Command::pattern, 2);
    // A SysEx that does not start F0 00 20 3C, so no key can be read from it.
    const Bytes foreign{0xF0, 0x41, 0x10, 0x42, 0x12, 0x40, 0x00, 0x7F, 0x00, 0x41, 0xF7};
    const Bytes outsideTheBank = this->recordOf(Command::song, 100);
    // A record cut before its position: the dump header and one more byte.
    Bytes withoutAPosition(kit8.begin(), kit8.begin() + 8);
    withoutAPosition.push_back(0xF7);
    const Bytes global0Copy = this->recordOf(Command::global, 0);

    auto messages = fixtures::without(this->bank, this->key(Command::kit, 7));
    this->replace(messages, kit4, fixtures::damaged(kit4));
    this->replace(messages, pattern2, fixtures::damaged(pattern2)); // never answered
    messages.insert(messages.begin() + 3, fixtures::noteOnLikeSysEx);
    messages.insert(messages.begin() + 5, withoutAPosition);
    messages.push_back(global0Copy);
    messages.push_back(outsideTheBank);
    messages.push_back(foreign);
    const auto plan = this->plan(messages);
    ASSERT_TRUE(plan);
    // Replies cover only kit 4 and kit 7, so the damaged pattern 2 stays unrepaired and is missing
    // from both expected results.
    const typename TestFixture::Plan::Replacements replies{{this->key(Command::kit, 4), kit4},
                                                           {this->key(Command::kit, 7), kit7}};

    auto bank = fixtures::without(this->bank, this->key(Command::pattern, 2));
    // Records outside the bank or without a position are not the bank's: they stay where they were.
    auto bankAndOthers = bank;
    bankAndOthers.insert(bankAndOthers.begin() + 3, fixtures::noteOnLikeSysEx);
    bankAndOthers.insert(bankAndOthers.begin() + 5, withoutAPosition);
    bankAndOthers.push_back(outsideTheBank);
    bankAndOthers.push_back(foreign);

    // bankOnly keeps only bank records. bankAndOtherMessages also keeps the non-dump SysEx and the
    // record without a position at their places, with song 100 and the foreign message at the end.
    // The surplus global 0 copy is dropped in both.
    const std::pair<RepairedBackupContents, std::vector<Bytes>> cases[] = {
        {RepairedBackupContents::bankOnly, bank},
        {RepairedBackupContents::bankAndOtherMessages, bankAndOthers},
    };
    for (const auto& [contents, expected] : cases) {
        // Labels a failure with the contents value as an integer.
        SCOPED_TRACE(static_cast<int>(contents));
        EXPECT_EQ(plan->applying(replies, messages, contents), expected);
    }
}

// A Monomachine checksum summed over the data without the position byte also validates, so a bank
// holding one such kit 5 is still complete and gets no plan.
TEST(MonomachineBackupRepairPlan, PayloadOnlyChecksumIsAValidRecord) {
    auto messages = fixtures::bank(MonomachineBankProfile::stock);
    const MonomachineRecordKey kit5{MonomachineDumpCommand::kit, 5};
    std::replace(messages.begin(), messages.end(), record(kit5),
                 record(kit5, 0, fixtures::ChecksumForm::payloadOnly));
    EXPECT_EQ(MonomachineBackupRepairPlan::make(messages, MonomachineBankProfile::stock, 0), std::nullopt);
}

// A second extension message with identifier 0x6F goes mid-capture, and message 20 is duplicated
// so that a plan exists.
TEST(MonomachineBackupRepairPlan, KeepsExtensionMessagesOnlyForTheEMSBank) {
    auto messages = fixtures::emsBank();
    messages.insert(messages.begin() + 40, fixtures::emsBankExtension(0x6F));
    messages.push_back(messages.at(20)); // a surplus copy, so that a plan exists

    // No profile is given; the extension message leads inference to the EMS bank.
    const auto ems = MonomachineBackupRepairPlan::make(messages, 0);
    ASSERT_TRUE(ems);
    EXPECT_TRUE(ems->usesEMSBankProfile());
    auto expected = fixtures::emsBank();
    expected.insert(expected.begin() + 40, fixtures::emsBankExtension(0x6F));
    // Without replacements only the surplus copy goes; both extension messages keep their places.
    EXPECT_EQ(ems->applying({}, messages), expected);

    // Forcing the stock profile on the same capture drops every extension message.
    const auto stock = MonomachineBackupRepairPlan::make(messages, MonomachineBankProfile::stock, 0);
    ASSERT_TRUE(stock);
    EXPECT_FALSE(stock->usesEMSBankProfile());
    const auto repaired = stock->applying({}, messages);
    EXPECT_EQ(std::count_if(repaired.begin(), repaired.end(),
                            [](const Bytes& m) { return MonomachineDumpValidator::isEMSBankExtension(m); }),
              0);
}

TEST(MonomachineBackupRepairPlan, InfersItsBank) {
    // A stock capture lacking kit 0 is inferred as stock, with 288 expected records.
    const auto stockCapture = fixtures::without(fixtures::bank(MonomachineBankProfile::stock),
                                                MonomachineRecordKey{MonomachineDumpCommand::kit, 0});
    EXPECT_EQ(MonomachineBackupRepairPlan::inferredProfile(stockCapture), MonomachineBankProfile::stock);
    const auto plan = MonomachineBackupRepairPlan::make(stockCapture, 0);
    ASSERT_TRUE(plan);
    EXPECT_EQ(plan->profile, MonomachineBankProfile::stock);
    EXPECT_EQ(plan->expectedRecordCount, 288);

    // Removing the leading extension message leaves bare EMS records, which give no profile, so
    // make without a profile refuses as well.
    auto emsWithoutExtension = fixtures::emsBank();
    emsWithoutExtension.erase(emsWithoutExtension.begin());
    EXPECT_EQ(MonomachineBackupRepairPlan::inferredProfile(emsWithoutExtension), std::nullopt);
    EXPECT_EQ(MonomachineBackupRepairPlan::make(fixtures::without(emsWithoutExtension,
                                                                  MonomachineRecordKey{MonomachineDumpCommand::kit, 0}),
                                                0),
              std::nullopt);
}

} // namespace
} // namespace q7
