#pragma once
// Helpers of the dialog tests: a QApplication on the offscreen platform with the dialogs' runners
// installed, a way to act on a modal dialog once it shows, a picture of it for a person to look at, and
// a check that its controls are laid out whole.
#include "dialogs/uSetupDialogs.h"

#include <QApplication>
#include <QDir>
#include <QTimer>
#include <QWidget>
#include <cstdlib>
#include <gtest/gtest.h>
#include <memory>
#include <string>

namespace rodi::test {

// A QApplication for as long as it lives, drawing offscreen, with the setup dialogs installed.
class TDialogApp {
public:
    TDialogApp() {
        setenv("QT_QPA_PLATFORM", "offscreen", 1);
        App = std::make_unique<QApplication>(Argc, Argv);
        Previous = InstallSetupDialogs();
    }
    ~TDialogApp() { SetSetupDialogRunners(Previous); }
    TDialogApp(const TDialogApp&) = delete;
    TDialogApp& operator=(const TDialogApp&) = delete;

private:
    int Argc = 1;
    char Name[13] = "test_dialogs";
    char* Argv[2] = {Name, nullptr};
    std::unique_ptr<QApplication> App;
    TSetupDialogRunners Previous;
};

struct DialogFixture : testing::Test {
    TDialogApp App;
};

// Runs Action on the next modal dialog of class TDialog as soon as it shows; call it before the call
// that opens the dialog. A dialog that a failed step leaves open is closed, so that the test ends.
template <class TDialog, class TAction> void WhenShown(TAction Action) {
    auto* poll = new QTimer(QCoreApplication::instance());
    QObject::connect(poll, &QTimer::timeout, [poll, Action]() mutable {
        auto* dialog = qobject_cast<TDialog*>(QApplication::activeModalWidget());
        if (!dialog || !dialog->isVisible())
            return;
        poll->stop();
        poll->deleteLater();
        Action(*dialog);
        if (dialog->isVisible() && testing::Test::HasFailure())
            dialog->close();
    });
    poll->start(5);
}

// Writes a picture of Window to the build's screenshot folder as Name.png.
inline void SaveScreenshot(QWidget& Window, const std::string& Name) {
    const QString folder = RODI_SCREENSHOT_DIR;
    ASSERT_TRUE(QDir().mkpath(folder));
    const QString path = folder + "/" + QString::fromStdString(Name) + ".png";
    EXPECT_TRUE(Window.grab().save(path)) << path.toStdString();
}

// A control of the form itself: named, and not one of the parts Qt builds its own controls of.
inline bool IsFormControl(const QWidget* W) {
    const QString name = W->objectName();
    return W->isVisible() && !W->isWindow() && !name.isEmpty() && !name.startsWith("qt_");
}

// Every visible control of the form lies inside its parent, gets at least the room it asks for, and
// overlaps none of its visible siblings.
inline void ExpectLaidOutWhole(const QWidget& Parent) {
    const QList<QWidget*> children = Parent.findChildren<QWidget*>(Qt::FindDirectChildrenOnly);
    for (const QWidget* child : children) {
        if (IsFormControl(child)) {
            const std::string name = child->objectName().toStdString();
            EXPECT_TRUE(Parent.rect().contains(child->geometry())) << name << " sticks out of its parent";
            const QSize wanted = child->minimumSizeHint();
            if (wanted.isValid()) {
                EXPECT_TRUE(child->width() >= wanted.width() && child->height() >= wanted.height())
                    << name << " is cut";
            }
            for (const QWidget* other : children) {
                if (child < other && IsFormControl(other)) {
                    EXPECT_FALSE(child->geometry().intersects(other->geometry()))
                        << name << " overlaps " << other->objectName().toStdString();
                }
            }
        }
        if (child->isVisible())
            ExpectLaidOutWhole(*child);
    }
}

} // namespace rodi::test
