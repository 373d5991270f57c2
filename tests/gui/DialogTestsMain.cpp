// The dialog window suites in one program: one link of the window library for all of them.
#include <QApplication>

namespace talvoro::testing {
int RunFormatChooserWindowTests(int argc, char** argv);
int RunOptionsDialogWindowTests(int argc, char** argv);
int RunDialogResourcesTests(int argc, char** argv);
} // namespace talvoro::testing

int main(int argc, char** argv) {
    QApplication application(argc, argv);
    int failures = 0;
    failures += talvoro::testing::RunFormatChooserWindowTests(argc, argv);
    failures += talvoro::testing::RunOptionsDialogWindowTests(argc, argv);
    failures += talvoro::testing::RunDialogResourcesTests(argc, argv);
    return failures == 0 ? 0 : 1;
}
