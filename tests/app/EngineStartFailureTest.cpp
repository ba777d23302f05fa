// The real program with every port of the engine's listen range taken: it
// shows its message, logs the failure and ends with exit code 0.
#include <gtest/gtest.h>

#include <QProcess>

#include "tests/engine/PortBlocker.h"
#include "tests/support/TestSandbox.h"

namespace {

TEST(EngineStartFailureTest, AllElevenPortsTakenShowsMessageLogsAndExitsWithZero) {
    testing_support::TestSandbox sandbox;
    // Holds ports 9005 through 9015, eleven in all, for the whole test, so the engine finds none
    // of them free.
    engine_testing::PortBlocker ports(9005, 9015);
    ASSERT_TRUE(ports.ok()) << "another process holds part of 9005-9015";

    const std::string record = sandbox.Path("boxes.txt");
    QProcessEnvironment env = sandbox.Environment();
    env.insert(QStringLiteral("DOWNLOADER_MESSAGEBOX_RECORD"), QString::fromStdString(record));
    QProcess program;
    program.setProcessEnvironment(env);
    program.start(testing_support::BuildBinary("ReVudovizazo"), {});
    ASSERT_TRUE(program.waitForStarted());
    // After 30 s the program is killed and reaped before the test fails, so no process outlives
    // it.
    if (!program.waitForFinished(30000)) {
        program.kill();
        program.waitForFinished();
        FAIL() << "the program kept running without its engine";
    }
    EXPECT_EQ(program.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(program.exitCode(), 0);

    const QString boxes = QString::fromStdString(testing_support::ReadFile(record));
    // startsWith allows more records after the first box; the expected text keeps its "\n\r"
    // exactly as it is recorded.
    EXPECT_TRUE(boxes.startsWith(QStringLiteral(
        "Tips\tBT file initialization failed！\n\r Please confirm whether port[9005 to 9015]is in "
        "use！")))
        << boxes.toStdString();
    // The channels are not merged here, so this reads only what the program wrote to stderr.
    const QByteArray err = program.readAllStandardError();
    EXPECT_TRUE(err.contains("KORUDownloadDlg:566] BT组件启动失败...")) << err.constData();
}

}  // namespace
