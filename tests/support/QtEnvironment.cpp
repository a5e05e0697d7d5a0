// The Qt application that every test program runs in: one offscreen application for the whole
// run, made before the first test, with the program's typeface loaded when SPOTLUMEN_FONTS names
// its folder. Linked into every test, it registers itself before main runs.
#include <gtest/gtest.h>

#include <QApplication>
#include <cstdlib>
#include <memory>

#include "platform/Font.h"

namespace {

class QtEnvironment : public ::testing::Environment {
public:
    void SetUp() override {
        if (QCoreApplication::instance()) return;  // a test program made its own
        if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
        // A widget application, so that the control panel's widgets can be built as well as
        // drawn; it is a GUI application for everything else.
        app_ = std::make_unique<QApplication>(argc_, argv_);
        if (const char* fonts = std::getenv("SPOTLUMEN_FONTS"); fonts && *fonts) platform::Font::addFontsFrom(fonts);
    }
    void TearDown() override { app_.reset(); }

private:
    int argc_ = 1;
    char name_[16] = "spotlumen_tests";
    char* argv_[2] = {name_, nullptr};
    std::unique_ptr<QApplication> app_;
};

[[maybe_unused]] ::testing::Environment* const environment = ::testing::AddGlobalTestEnvironment(new QtEnvironment);

}  // namespace
