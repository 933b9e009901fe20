// The device's cached identification: when it is asked for, when it counts as valid, the older-module
// rule, and the counts that size the caches.
#include "OmbixTestFixture.h"

namespace rodi::test {
namespace {

struct IdentificationCase {
    const char* Name;
    const char* Text; // nullptr: the module does not answer
    uint8_t Ack;
    bool Result;
    int32_t Inputs;
    int32_t Outputs;
    bool Cached; // a second ReadInfo does not ask the module again
    int32_t Counters;
    friend void PrintTo(const IdentificationCase& Case, std::ostream* Out) { *Out << Case.Name; }
};

class OmbixIdentificationTest : public OmbixDeviceTest,
                                public ::testing::WithParamInterface<IdentificationCase> {};

TEST_P(OmbixIdentificationTest, ReadInfoTwice) {
    const IdentificationCase& c = GetParam();
    if (c.Text)
        Module.Always(TOmbix::InsReadIdentification, c.Text, c.Ack);

    TOmbixInfo info;
    EXPECT_EQ(Device->ReadInfo(info, 0), c.Result);
    if (c.Result) {
        EXPECT_EQ(info.Inputs, c.Inputs);
        EXPECT_EQ(info.Outputs, c.Outputs);
        EXPECT_EQ(info.Text, c.Text);
    }
    TOmbixInfo again;
    EXPECT_EQ(Device->ReadInfo(again, 0), c.Result);
    EXPECT_EQ(Module.Instructions().size(), c.Cached ? 1u : 2u);
    EXPECT_EQ(Device->InputCount(), c.Result ? c.Inputs : 0);
    EXPECT_EQ(Device->OutputCount(), c.Result ? c.Outputs : 0);
    EXPECT_EQ(Device->CounterCount(), c.Counters);
    for (const TModuleRequest& r : Module.Requests()) {
        EXPECT_EQ(r.Instruction, TOmbix::InsReadIdentification);
        EXPECT_EQ(r.Address, ModuleAddress);
        EXPECT_EQ(r.Data, "");
    }
}

INSTANTIATE_TEST_SUITE_P(
    Texts, OmbixIdentificationTest,
    ::testing::Values(
        IdentificationCase{"Parsed", Ombix8x8, 0, true, 8, 8, true, 8},
        IdentificationCase{"ManyInputs", "Ombix 64/2 ETH;F97;V0001.02.03", 0, true, 64, 2, true, 60},
        // Counts without a piece holding "/" do not parse: valid answer, asked again.
        IdentificationCase{"NoCounts", "Ombix RS;F97;V0001.02.03", 0, true, -1, -1, false, -1},
        IdentificationCase{"OlderModule", "Ombix;F97;V0094.01", 0, true, 8, 8, true, 0},
        // The older-module test is case-sensitive.
        IdentificationCase{"OlderModuleUpperCase", "OMBIX;F97;V0094.01", 0, true, -1, -1, false, -1},
        IdentificationCase{"OlderModuleOtherVersion", "Ombix;F97;V0094.02", 0, true, -1, -1, false, -1},
        IdentificationCase{"NotOmbix", "Tarnix 8/8;F97;V0001.02.03", 0, true, -1, -1, false, -1},
        IdentificationCase{"ErrorAck", Ombix8x8, 3, false, 0, 0, false, 0},
        IdentificationCase{"NoReply", nullptr, 0, false, 0, 0, false, 0}),
    [](const ::testing::TestParamInfo<IdentificationCase>& Info) { return Info.param.Name; });

TEST_F(OmbixDeviceTest, CreatedAtItsAddressWithEmptyCaches) {
    EXPECT_EQ(Device->GetAddress(), ModuleAddress);
    TRef<IOmbix> ombix = Supports<IOmbix>(static_cast<IInterface*>(static_cast<IOmbix*>(Device.get())));
    ASSERT_TRUE(ombix);
    TOmbixIOArray states(3, true);
    EXPECT_EQ(ombix->GetInputs(states), 0);
    EXPECT_EQ(ombix->GetOutputs(states), 0);
    EXPECT_EQ(states, TOmbixIOArray(3, true));
    EXPECT_TRUE(Module.Requests().empty());
}

// Counts come from the module: absurd ones must not size the caches, while the record keeps them.
TEST_F(OmbixDeviceTest, AbsurdCountsAreClampedForTheCaches) {
    const TOmbixInfo info = Identify("Ombix -1/2000000000;F97;V0001.02.03");
    EXPECT_EQ(info.Inputs, -1);
    EXPECT_EQ(info.Outputs, 2000000000);
    EXPECT_EQ(Device->OutputCount(), 2000000000);

    Module.Always(TOmbix::InsReadInputs, Bytes({0xFF, 0xFF}));
    TOmbixIOArray inputs;
    EXPECT_TRUE(Device->ReadInputs(inputs, true));
    EXPECT_EQ(inputs.size(), 16u);
    TOmbixIOArray cached;
    EXPECT_EQ(Device->GetInputs(cached), 0); // no input cache at all
    EXPECT_TRUE(cached.empty());
    bool state = false;
    EXPECT_FALSE(Device->GetInput(1, state));

    Module.Always(TOmbix::InsSetOutputs, "");
    EXPECT_TRUE(Device->SetOutput(3, true, 0, true));
    TOmbixIOArray outputs;
    EXPECT_EQ(Device->GetOutputs(outputs), TOmbix::MaxCacheLength);
    EXPECT_EQ(outputs.size(), static_cast<size_t>(TOmbix::MaxCacheLength));
    EXPECT_TRUE(outputs[2]);
}

} // namespace
} // namespace rodi::test
