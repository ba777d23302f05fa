/*
 * Tests a registry-like key/value store: keys created together with their parents, typed values
 * read into buffers sized by the caller, a store file overwritten with garbage, and two processes
 * writing at once. Every test applies its own sandbox to the process in SetUp. The writer
 * processes receive the same sandbox environment, so they share the store the test later reads.
 */
#include <gtest/gtest.h>

#include <QProcess>
#include <cstring>

#include "platform/RegistryStore.h"
#include "tests/support/TestSandbox.h"

using namespace platform;
using testing_support::TestSandbox;

namespace {

class RegistryStoreTest : public ::testing::Test {
protected:
    void SetUp() override { sandbox_.ApplyToThisProcess(); }
    TestSandbox sandbox_;
};

TEST_F(RegistryStoreTest, CreateReportsCreatedThenOpenedAndMakesParents) {
    RegistryKey key;
    RegDisposition d{};
    // The first Create of a path reports kRegCreatedNewKey and a repeat reports
    // kRegOpenedExistingKey.
    ASSERT_EQ(RegistryKey::Create(u"Software\\Tarnwell\\App\\Setting", &key, &d), kRegSuccess);
    EXPECT_EQ(d, kRegCreatedNewKey);
    ASSERT_EQ(RegistryKey::Create(u"Software\\Tarnwell\\App\\Setting", &key, &d), kRegSuccess);
    EXPECT_EQ(d, kRegOpenedExistingKey);
    // Parents exist; key names ignore case and stray separators.
    EXPECT_EQ(RegistryKey::Create(u"software\\TARNWELL\\app\\", &key, &d), kRegSuccess);
    EXPECT_EQ(d, kRegOpenedExistingKey);
    RegistryKey missing;
    // Open never creates a key, and on failure the key stays closed.
    EXPECT_EQ(RegistryKey::Open(u"Software\\Nobody", &missing), kRegFileNotFound);
    EXPECT_FALSE(missing.IsOpen());
}

TEST_F(RegistryStoreTest, TypedValuesAndCallerSizedBuffers) {
    RegistryKey key;
    ASSERT_EQ(RegistryKey::Create(u"K", &key, nullptr), kRegSuccess);
    ASSERT_EQ(key.SetDword(u"UploadLimit", 300), kRegSuccess);
    unsigned char flag = 1;
    ASSERT_EQ(key.SetValue(u"IsUploadLimit", kRegBinary, &flag, 1), kRegSuccess);
    // DownPath is stored without a terminator.
    std::u16string path = u"/home/u/游戏";
    // The size is in bytes, the u16string length times 2, with no terminator counted.
    ASSERT_EQ(
        key.SetValue(u"DownPath", kRegSz, path.data(), static_cast<std::uint32_t>(path.size() * 2)),
        kRegSuccess);

    // size works in both directions: the buffer size goes in and the stored size comes out.
    std::uint32_t type = 0, value = 0, size = 4;
    ASSERT_EQ(key.QueryValue(u"UploadLimit", &type, &value, &size), kRegSuccess);
    EXPECT_EQ(type, kRegDword);
    EXPECT_EQ(value, 300u);
    EXPECT_EQ(size, 4u);

    // Size query only.
    size = 0;
    // A null buffer asks only for the type and the size.
    ASSERT_EQ(key.QueryValue(u"DownPath", &type, nullptr, &size), kRegSuccess);
    EXPECT_EQ(size, path.size() * 2);
    EXPECT_EQ(type, kRegSz);

    // Too small a buffer: more-data and the needed size, buffer untouched.
    char small[4] = {'a', 'a', 'a', 'a'};
    size = sizeof small;
    // On kRegMoreData the size is set to what is needed and nothing is partly copied.
    EXPECT_EQ(key.QueryValue(u"DownPath", &type, small, &size), kRegMoreData);
    EXPECT_EQ(size, path.size() * 2);
    EXPECT_EQ(std::memcmp(small, "aaaa", 4), 0);

    // A 1-byte field read from a 4-byte value fails and leaves the field alone.
    unsigned char one = 7;
    size = 1;
    // A null type pointer is accepted when the caller does not want the type.
    EXPECT_EQ(key.QueryValue(u"UploadLimit", nullptr, &one, &size), kRegMoreData);
    EXPECT_EQ(one, 7);

    char16_t buf[64];
    // The size here is in char16_t units, and the result comes back terminated even though the
    // stored value has none.
    ASSERT_EQ(key.QueryString(u"DownPath", buf, 64), kRegSuccess);
    EXPECT_EQ(std::u16string(buf), path);
    // A string longer than the buffer is reported, never overflowed.
    EXPECT_EQ(key.QueryString(u"DownPath", buf, 4), kRegMoreData);

    // A missing value name gives kRegFileNotFound.
    EXPECT_EQ(key.QueryValue(u"Nothing", nullptr, nullptr, &size), kRegFileNotFound);
    EXPECT_EQ(key.DeleteValue(u"UploadLimit"), kRegSuccess);
    EXPECT_EQ(key.QueryDword(u"UploadLimit", &value), kRegFileNotFound);
    RegistryKey closed;
    // A default-constructed key has no handle, so writes report kRegInvalidHandle.
    EXPECT_EQ(closed.SetDword(u"X", 1), kRegInvalidHandle);
}

TEST_F(RegistryStoreTest, CorruptStoreFailsQuietly) {
    RegistryKey key;
    ASSERT_EQ(RegistryKey::Create(u"K", &key, nullptr), kRegSuccess);
    ASSERT_EQ(key.SetDword(u"V", 1), kRegSuccess);
    // Overwrite the file with garbage while it is in use and for a later open.
    testing_support::WriteFile(RegistryStorePath(), std::string(8192, '\x5a'));
    std::uint32_t v = 0;
    EXPECT_NE(key.QueryDword(u"V", &v), kRegSuccess);
    EXPECT_NE(key.SetDword(u"V", 2), kRegSuccess);
    RegistryKey other;
    EXPECT_NE(RegistryKey::Create(u"K2", &other, nullptr), kRegSuccess);
}

TEST_F(RegistryStoreTest, TwoProcessesWritingAtOnceLoseNothing) {
    // Each writer stores kValues values, named A-0 to A-149 and B-0 to B-149.
    const int kValues = 150;
    QProcess a, b;
    for (QProcess* p : {&a, &b}) {
        p->setProcessEnvironment(sandbox_.Environment());
        // Writer errors appear in the test output.
        p->setProcessChannelMode(QProcess::ForwardedErrorChannel);
    }
    a.start(testing_support::BuildBinary("registry_writer"),
            {QStringLiteral("A"), QString::number(kValues)});
    b.start(testing_support::BuildBinary("registry_writer"),
            {QStringLiteral("B"), QString::number(kValues)});
    ASSERT_TRUE(a.waitForFinished(60000));
    ASSERT_TRUE(b.waitForFinished(60000));
    EXPECT_EQ(a.exitCode(), 0);
    EXPECT_EQ(b.exitCode(), 0);

    RegistryKey key;
    ASSERT_EQ(RegistryKey::Open(u"Shared\\Key", &key), kRegSuccess);
    for (const char16_t* prefix : {u"A", u"B"}) {
        for (int i = 0; i < kValues; ++i) {
            std::u16string name = prefix + std::u16string(u"-");
            // to_string yields narrow chars, so they are widened one by one. For i = 12 and prefix
            // A, this builds A-12.
            for (char c : std::to_string(i))
                name += static_cast<char16_t>(c);
            std::uint32_t v = 0;
            ASSERT_EQ(key.QueryDword(name, &v), kRegSuccess);
            EXPECT_EQ(v, static_cast<std::uint32_t>(i));
        }
    }
    // The value both rewrote is whole: one writer's last name.
    char16_t last[32];
    ASSERT_EQ(key.QueryString(u"Last", last, 32), kRegSuccess);
    std::u16string lastText(last);
    // Both writers rewrote Last; it must hold one writer's final name, never a blend. On failure
    // the message prints its length.
    EXPECT_TRUE(lastText == u"A-149" || lastText == u"B-149") << lastText.size();
}

}  // namespace
