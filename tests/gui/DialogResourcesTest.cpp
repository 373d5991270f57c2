/*
 * Checks the dialogs' resources: skin style sheets, profile and device icons, the help page, the
 * About window and the desktop entry. The skin checks apply every SkinTable entry to fresh sample
 * widgets and compare grabbed images, so a sheet that parses but changes nothing fails. Icon
 * checks count painted pixels and read the theme origin. The help and About checks go through a
 * FakeDesktopOpener instead of a real desktop. RunDialogResourcesTests runs the class from a
 * caller's own main.
 */
#include <set>

#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLineEdit>
#include <QListWidget>
#include <QProgressBar>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <QVBoxLayout>

#include "AboutWindow.h"
#include "AppInfo.h"
#include "DialogTestSupport.h"
#include "FakePlatformServices.h"
#include "HelpPage.h"
#include "PictureButton.h"
#include "ProfileCatalogue.h"
#include "ProfileIcons.h"
#include "SettingsFile.h"
#include "Skins.h"

namespace talvoro::testing {
namespace {

// A window with the parts a skin colours: its background, a button, a list with a selected row
// and a progress bar half full.
class SkinSample : public QWidget {
public:
    // A fixed size makes the grabs of different samples equal in size, so their images compare
    // pixel by pixel.
    SkinSample() {
        setFixedSize(220, 200);
        auto* layout = new QVBoxLayout(this);
        auto* button = new QPushButton(QStringLiteral("确定"), this);
        auto* list = new QListWidget(this);
        list->addItems({QStringLiteral("准备"), QStringLiteral("完成")});
        // A current row, so the skin's selection colours are drawn in the picture too.
        list->setCurrentRow(0);
        auto* bar = new QProgressBar(this);
        bar->setValue(50);
        layout->addWidget(button);
        layout->addWidget(list);
        layout->addWidget(bar);
        bar_ = bar;
    }
    QImage Picture() { return grab().toImage(); }
    // A pixel inside the filled part of the bar.
    QRgb ChunkColour() {
        const QImage image = bar_->grab().toImage();
        // With the bar half full and filled from the left, an eighth of the width lies inside the
        // chunk. Example: a 200-pixel-wide bar samples x=25, and the fill covers 0..100.
        return image.pixel(image.width() / 8, image.height() / 2);
    }

private:
    QProgressBar* bar_ = nullptr;
};

} // namespace

class DialogResourcesTest : public QObject {
    Q_OBJECT

private slots:
    // Each stored value must give a non-empty sheet with a chunk rule. The set only keeps distinct
    // sheets, so a size of 18 proves 18 different sheets. The loop then checks that skin1..skin18
    // are all found by name.
    void everySkinValueHasItsOwnSheet() {
        std::set<QString> sheets;
        for (const SkinEntry& skin : SkinTable()) {
            const QString sheet = SkinStyleSheet(std::string(skin.storedValue));
            QVERIFY2(!sheet.isEmpty(), skin.storedValue.data());
            QVERIFY2(sheet.contains(QStringLiteral("QProgressBar::chunk")),
                     skin.storedValue.data());
            sheets.insert(sheet);
        }
        QCOMPARE(sheets.size(), std::size_t{18});
        for (int value = 1; value <= 18; ++value) {
            QVERIFY(FindSkin("skin" + std::to_string(value)) != nullptr);
        }
    }

    // Each skinned picture is compared with the unskinned one and with every earlier skinned
    // picture, so any two identical skins fail.
    void skinsLookDifferentFromEachOtherAndFromTheDesignedLook() {
        SkinSample plain;
        const QImage designed = plain.Picture();
        const QRgb designedChunk = plain.ChunkColour();
        std::vector<QImage> pictures;
        std::set<QRgb> chunks;
        for (const SkinEntry& skin : SkinTable()) {
            SkinSample sample;
            ApplySkin(sample, std::string(skin.storedValue));
            const QImage picture = sample.Picture();
            QVERIFY2(picture != designed, skin.storedValue.data());
            for (const QImage& other : pictures) {
                QVERIFY2(picture != other, skin.storedValue.data());
            }
            pictures.push_back(picture);
            const QRgb chunk = sample.ChunkColour();
            QVERIFY2(chunk != designedChunk, skin.storedValue.data());
            chunks.insert(chunk);
        }
        // The bars themselves differ too, not just the frames around them (two flat skins may
        // share a bar colour with the classic ones).
        QVERIFY(chunks.size() >= 15);
    }

    // Keyboard users see where they are in every skin, and without one: each kind of control
    // looks different with the focus than without it.
    void focusIsVisibleInEverySkin() {
        // The empty look comes first, and the designed look with no skin must show focus as well.
        std::vector<std::string> looks = {""};
        for (const SkinEntry& skin : SkinTable()) {
            looks.emplace_back(skin.storedValue);
        }
        for (const std::string& look : looks) {
            QWidget window;
            auto* layout = new QVBoxLayout(&window);
            auto* button = new QPushButton(QStringLiteral("确定"), &window);
            auto* list = new QComboBox(&window);
            list->addItems({QStringLiteral("自动生成相应的新文件名")});
            auto* field = new QLineEdit(QStringLiteral("/videos"), &window);
            auto* picture = new PictureButton(&window);
            picture->setFixedSize(25, 28);
            picture->SetPictures(PreviewButtonPicture(QStringLiteral("play"), {25, 28}, false),
                                 PreviewButtonPicture(QStringLiteral("play"), {25, 28}, true));
            auto* elsewhere = new QPushButton(QStringLiteral("取消"), &window);
            // `elsewhere` is added last and is the control that holds the focus for each "without"
            // picture.
            for (QWidget* control :
                 std::initializer_list<QWidget*>{button, list, field, picture, elsewhere}) {
                layout->addWidget(control);
            }
            ApplySkin(window, look);
            window.show();
            window.activateWindow();
            QVERIFY(QTest::qWaitForWindowActive(&window));
            // As after a Tab: styles draw the focus only for keyboard users.
            window.setAttribute(Qt::WA_KeyboardFocusChange);
            for (QWidget* control : std::initializer_list<QWidget*>{button, list, field, picture}) {
                // The focus is moved away and then back for each control, so the two grabs differ
                // only in whether that control has the focus.
                elsewhere->setFocus(Qt::TabFocusReason);
                QTRY_VERIFY(elsewhere->hasFocus());
                const QImage without = control->grab().toImage();
                control->setFocus(Qt::TabFocusReason);
                QTRY_VERIFY(control->hasFocus());
                const QImage with = control->grab().toImage();
                QVERIFY2(with != without,
                         qPrintable(QString::fromStdString(look) + u' ' +
                                    QString::fromLatin1(control->metaObject()->className())));
            }
        }
    }

    void unknownValuesLeaveTheLookAlone() {
        // Near misses: names just below and above the range, wrong case, a leading space and an
        // empty value. Each must leave a plain sample unstyled and a skin15 sample unchanged.
        for (const char* value : {"Error", "other", "", "skin0", "skin19", "SKIN1", " skin1"}) {
            SkinSample plain;
            ApplySkin(plain, value);
            QVERIFY2(plain.styleSheet().isEmpty(), value);

            SkinSample skinned;
            ApplySkin(skinned, "skin15");
            const QString before = skinned.styleSheet();
            ApplySkin(skinned, value);
            QCOMPARE(skinned.styleSheet(), before);
        }
    }

    // The source is a callable that reads the file on each call. It gives "Error" before any skin
    // is stored, and the new value after WriteSkin, with no new source made.
    void skinSourceReadsTheSettingsFileEachTime() {
        const QTemporaryDir folder;
        QVERIFY(folder.isValid());
        UserFolders folders;
        folders.home = folder.path().toStdString();
        folders.talvoroConfigDir = folder.path().toStdString();
        SettingsFile settings(folders);
        const SkinSource source = SkinFromSettings(settings);
        QCOMPARE(source(), std::string("Error"));
        settings.WriteSkin(*FindSkin("skin17"));
        QCOMPARE(source(), std::string("skin17"));
    }

    void everyProfileHasAVisibleIcon() {
        for (const OutputProfile& profile : ProfileCatalogue::Profiles()) {
            const QPixmap picture =
                ProfileIcon(profile.index).pixmap(kProfileIconSize, kProfileIconSize);
            QVERIFY2(!picture.isNull(), qPrintable(QString::number(profile.index)));
        }
        for (const DeviceKindInfo& kind : DeviceKinds()) {
            // Our own pictures stand in wherever a theme lacks one: none may be blank.
            const QImage own = OwnDeviceKindIcon(kind.kind)
                                   .pixmap(kProfileIconSize, kProfileIconSize)
                                   .toImage()
                                   .convertToFormat(QImage::Format_ARGB32);
            QVERIFY2(!own.isNull(), kind.name.data());
            // Counts pixels with any alpha and needs more than an eighth of the area. Example: a
            // 48×48 picture needs over 288 painted pixels.
            int painted = 0;
            for (int y = 0; y < own.height(); ++y) {
                for (int x = 0; x < own.width(); ++x) {
                    painted += qAlpha(own.pixel(x, y)) > 0 ? 1 : 0;
                }
            }
            QVERIFY2(painted > own.width() * own.height() / 8, kind.name.data());
        }
    }

    void iconsAreNeverSpecksAndComeFromTheThemeWhenInstalled() {
        for (const DeviceKindInfo& kind : DeviceKinds()) {
            // actualSize can come back smaller than asked, so at least one side must reach 48.
            const QSize size = DeviceKindIcon(kind.kind).icon.actualSize(
                QSize(kProfileIconSize, kProfileIconSize));
            QVERIFY2(size.width() >= 48 || size.height() >= 48, kind.name.data());
        }
        // Theme origin can only be checked where Breeze is installed; without it only the size
        // check above runs.
        if (!QFileInfo::exists(QStringLiteral("/usr/share/icons/breeze/index.theme"))) {
            QSKIP("the Breeze icon theme is not installed (scripts/install-deps.sh installs it)");
        }
        // Breeze draws a tablet only at small sizes; every other kind it draws large.
        for (const DeviceKind kind :
             {DeviceKind::Phone, DeviceKind::Player, DeviceKind::Console, DeviceKind::Television,
              DeviceKind::Computer, DeviceKind::Disc, DeviceKind::Audio}) {
            QVERIFY2(DeviceKindIcon(kind).origin == IconOrigin::IconTheme,
                     DeviceKindName(kind).data());
        }
    }

    // The page must be found, read as UTF-8 with its Chinese text, and opened as a local-file URL
    // through the opener exactly once.
    void helpPageIsFoundAndOpened() {
        const QString page = FindHelpPage();
        QVERIFY(!page.isEmpty());
        QVERIFY(page.endsWith(QStringLiteral("help/index.html")));
        QFile file(page);
        QVERIFY(file.open(QIODevice::ReadOnly));
        QVERIFY(QString::fromUtf8(file.readAll()).contains(QStringLiteral("添加文件")));

        FakeDesktopOpener opener;
        QVERIFY(OpenHelpPage(opener));
        QCOMPARE(opener.opened.size(), std::size_t{1});
        QCOMPARE(opener.opened[0], QUrl::fromLocalFile(page));
    }

    void aboutWindowShowsNameVersionYearsAndCloses() {
        std::string skin = "skin9";
        // The source lambda reads `skin` by reference. The About window must come out styled once
        // shown, as the non-empty style sheet check confirms.
        AboutWindow about([&skin] { return skin; });
        const QStringList lines = about.Lines();
        QCOMPARE(lines.value(0), QStringLiteral("Talvoro " TALVORO_EXPECTED_VERSION));
        QVERIFY(lines.value(1).contains(QStringLiteral(TALVORO_EXPECTED_YEARS)));
        QVERIFY(lines.join('\n').contains(SupportMailAddress()));
        QVERIFY(lines.join('\n').contains(WebsiteUrl().toString()));
        QCOMPARE(SupportMailUrl().scheme(), QStringLiteral("mailto"));
        auto* ok = about.findChild<QPushButton*>();
        QCOMPARE(ok->text(), QStringLiteral("确定"));

        about.show();
        QVERIFY(!about.styleSheet().isEmpty());
        // Clicking OK must both hide the window and leave it Accepted.
        QTest::mouseClick(ok, Qt::LeftButton);
        QVERIFY(!about.isVisible());
        QCOMPARE(about.result(), int(QDialog::Accepted));
    }

    // Reads the installed desktop file. Exec takes files as %F. The last MimeType line is kept,
    // and each type must end in a semicolon.
    void desktopEntryStartsTheProgramWithFiles() {
        QFile entry(QStringLiteral(TALVORO_DESKTOP_FILE));
        QVERIFY(entry.open(QIODevice::ReadOnly | QIODevice::Text));
        const QStringList lines = QString::fromUtf8(entry.readAll()).split('\n');
        QVERIFY(lines.contains(QStringLiteral("Exec=talvoro %F")));
        QVERIFY(lines.contains(QStringLiteral("Icon=talvoro")));
        QString mimeTypes;
        for (const QString& line : lines) {
            if (line.startsWith(QStringLiteral("MimeType="))) {
                mimeTypes = line;
            }
        }
        QVERIFY(mimeTypes.contains(QStringLiteral("video/mp4;")));
        QVERIFY(mimeTypes.contains(QStringLiteral("audio/mpeg;")));
        QVERIFY(!ApplicationIcon().pixmap(64, 64).isNull());
    }
};

// Runs this test class under the caller's own main and arguments and returns QTest's result.
int RunDialogResourcesTests(int argc, char** argv) {
    DialogResourcesTest test;
    return QTest::qExec(&test, argc, argv);
}

} // namespace talvoro::testing

#include "DialogResourcesTest.moc"
