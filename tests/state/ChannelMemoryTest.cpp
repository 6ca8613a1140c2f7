// The player's choices per channel in the settings store: the keys they
// live under, channels kept apart, and the way through settings.xml.

#include <gtest/gtest.h>

#include "TestSupport.h"
#include "kestrel/Unicode.h"
#include "state/ChannelMemory.h"
#include "state/Settings.h"

namespace {

class ChannelMemoryTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        cSettings::destroyInstance();
        mSettings = cSettings::instance();
    }
    void TearDown() override { cSettings::destroyInstance(); }

    cSettings* mSettings = nullptr;
};

TEST_F(ChannelMemoryTest, KeysArePlainNamesFromTheAddressDigest)
{
    const struct {
        std::u16string address;
        std::u16string key;
    } cases[] = {
        {u"a", u"channel_089be207b544f1e4_picture"},
        // Quotes, ampersands and angle brackets never reach the key, where
        // settings.xml would write them into an attribute as they are.
        {u"http://x/a\"b&c<d>", u"channel_32dc32b9c9bca8ba_picture"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(channelMemoryKey(c.address, u"picture"), c.key);
    }
    EXPECT_NE(channelMemoryKey(u"http://h/one", u"audio"), channelMemoryKey(u"http://h/two", u"audio"));
    EXPECT_NE(channelMemoryKey(u"http://h/one", u"audio"), channelMemoryKey(u"http://h/one", u"picture"));
}

TEST_F(ChannelMemoryTest, ChoicesStayWithTheirChannelAndSurviveASave)
{
    EXPECT_EQ(readChannelChoice(u"http://h/one", u"picture", 7), 7);
    writeChannelChoice(u"http://h/one", u"picture", 2);
    writeChannelChoice(u"http://h/two", u"picture", 1);
    writeChannelChoice(u"http://h/one", u"audio", 3);
    // No address, no memory: nothing is stored and the default comes back.
    writeChannelChoice(u"", u"picture", 2);
    EXPECT_EQ(readChannelChoice(u"", u"picture", 0), 0);

    statetest::cTestFolder folder("channel-memory");
    const std::u16string path = kestrel::fromUtf8(folder.path() + "/settings.xml");
    ASSERT_TRUE(mSettings->save(path));
    cSettings::destroyInstance();
    mSettings = cSettings::instance();
    ASSERT_TRUE(mSettings->load(path));
    EXPECT_EQ(readChannelChoice(u"http://h/one", u"picture", 0), 2);
    EXPECT_EQ(readChannelChoice(u"http://h/two", u"picture", 0), 1);
    EXPECT_EQ(readChannelChoice(u"http://h/one", u"audio", 0), 3);
    EXPECT_EQ(readChannelChoice(u"http://h/two", u"audio", -1), -1);
}

} // namespace
