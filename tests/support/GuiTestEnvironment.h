#pragma once
// One QApplication for a whole test binary, on the offscreen platform.
// Any of a binary's sources may include it: the environment is an inline
// variable, registered once.
#include <gtest/gtest.h>

#include <QApplication>
#include <memory>

namespace testing_support {

class GuiTestEnvironment : public ::testing::Environment {
public:
    void SetUp() override {
        static int argc = 1;
        static char name[] = "gui_tests";
        static char* argv[] = {name, nullptr};
        // Windows stay off any real display.
        qputenv("QT_QPA_PLATFORM", "offscreen");
        app_ = std::make_unique<QApplication>(argc, argv);
    }
    void TearDown() override { app_.reset(); }

private:
    std::unique_ptr<QApplication> app_;
};

[[maybe_unused]] inline auto* const kGuiTestEnvironment =
    ::testing::AddGlobalTestEnvironment(new GuiTestEnvironment);

}  // namespace testing_support
