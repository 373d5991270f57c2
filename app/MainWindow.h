// TForm1, the main window: the toolbar, the preview group's frame, the conversion list with its
// buttons, the output folder and the after-batch choice. It draws and forwards: the rows, the
// batch states, the button table and the add operations are the BatchController's and
// AddFiles' (app/logic); the window turns their notifications into widget changes and their
// messages into message boxes.
//
// Threads: user-interface thread only. The engine's OnProgress and the log router's OnLog arrive
// there through the main-thread dispatcher; OnTerminate is posted to this window's event queue.
#pragma once

#include <memory>
#include <optional>

#include <QMainWindow>
#include <QStringList>

#include "AddFiles.h"
#include "BatchController.h"
#include "ConversionSettings.h"
#include "ConvertEngine.h"
#include "LogRouter.h"
#include "PlatformServices.h"
#include "SettingsFile.h"
#include "WindowStateFile.h"

class QAbstractButton;
class QAction;
class QComboBox;
class QLabel;
class QLineEdit;
class QMenu;
class QPlainTextEdit;
class QSlider;
class QTableView;
class QToolButton;
class QWidget;

namespace talvoro {

class AboutWindow;
class ConversionListModel;
class PreviewPanel;
class RowFilesMenu;
class TForm6;
class TForm9;
class TForm7;
class TForm8;

class TForm1 : public QMainWindow, private BatchListener {
    Q_OBJECT
public:
    // `settingsFile` is "system.ini" of this user (tests pass one in a temporary folder).
    TForm1(PlatformServices services, SettingsFile settingsFile, QWidget* parent = nullptr);
    PreviewPanel& Preview() { return *preview_; }
    TForm9& Form9() { return *Form9_; }
    ~TForm1() override;

    BatchController& Controller() { return controller_; }
    TConvertEngine& ConvertEngine1() { return ConvertEngine1_; }
    ConversionSettings& Settings() { return settings_; }
    SettingsFile& SystemIni() { return settingsFile_; }
    TForm7& FormatChooser() { return *Form7_; }
    TForm8& OptionsDialog() { return *Form8_; }
    AboutWindow& About() { return *aboutWindow_; }
    RowFilesMenu& RowMenu() { return *rowMenu_; }

    // Files given on the command line or dropped on the list: the several-files add without its
    // file dialog (one format choice for all), added in the order given. Missing files and
    // folders are reported and left out. While the start-up password is asked for, they wait
    // for it: nothing is opened before it is given, and nothing at all when it is not.
    void AddFiles(const QStringList& files);

protected:
    void closeEvent(QCloseEvent* event) override;
    // The first show asks for the start-up password when the program is locked.
    void showEvent(QShowEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;
    // The preview grows with the window's height; the list takes the rest.
    void resizeEvent(QResizeEvent* event) override;

private slots:
    // Handlers under their designer names.
    void MenuItem15Click(); // "添加一个视频文件"
    void N2Click();         // "添加多个视频文件"
    void btnStartClick();
    void btnPauseClick();
    void btnStopClick();
    void StopAfterCurrentClick(); // "当前文件完成后停止"
    void btnRemoveClick();
    void btnClearClick();
    void Button10Click();    // "上移"
    void Button11Click();    // "下移"
    void suiButton3Click();  // "浏览..."
    void Button20Click();    // "打开"
    void N3Click();          // "帮助系统?"
    void N9Click();          // "软件网站"
    void N5Click();          // "作者联系信箱"
    void N4Click();          // "关于软件"
    void suiButton12Click(); // "信息" and a double click on a row
    void N12Click();         // "网上升级..."

private:
    // BatchListener: the controller's notifications.
    void RowsAboutToBeInserted(std::size_t first, std::size_t count) override;
    void RowsInserted(std::size_t first, std::size_t count) override;
    void RowsAboutToBeRemoved(std::size_t first, std::size_t count) override;
    void RowsRemoved(std::size_t first, std::size_t count) override;
    void RowChanged(std::size_t row, RowCells cells) override;
    void SelectionChanged(std::optional<std::size_t> row) override;
    void ButtonsChanged(const ButtonStates& buttons) override;
    void LogLineAppended(std::string_view line) override;
    void LogCleared() override;
    void RowFailed(std::size_t row, const std::string& message) override;
    void BatchEnded(const BatchSummary& summary) override;

    void BuildToolbar();
    QWidget* BuildPreviewGroup();
    // A row was selected (by the user or by an add or a move): preview its source.
    void AdvListView1SelectItem(std::size_t row);
    // A click into the list away from the rows.
    void AdvListView1Click();
    QWidget* BuildListGroup();
    QWidget* BuildBottomGroup();
    void BuildHiddenControls(QWidget* parent);
    // Shows `hint` in the status bar while the mouse is over `widget`.
    void SetHint(QWidget* widget, const QString& hint);
    void ReadOutputFolder();
    void ApplyChoices();
    void ViewSelectionChanged();
    // The add steps after the file dialog: format chooser and options dialog; false when the
    // user cancelled.
    bool ChooseFormat(bool isSingleFile);
    void AddSeveral(const std::vector<std::string>& files);
    void ShowUserMessage(const UserMessage& message);
    // Shows a message box once the current handler has returned, so that no engine event is
    // delivered inside a controller call.
    void ShowLater(MessageBoxIcon icon, const QString& caption, const QString& text);
    QStringList NameFilters() const;
    // Geometry and column widths from "window.ini"; the designed size and place without it.
    void RestoreWindowState();
    void SaveWindowState();
    // Narrows the columns beside the file column when they would leave it too little room.
    void FitListColumns();
    // Keys of the toolbar and list actions, and the Tab order.
    void BindActionKeys();

    PlatformServices services_;
    SettingsFile settingsFile_;
    WindowStateFile windowState_;
    QSize designedMinimum_;
    ConversionSettings settings_;
    TConvertEngine ConvertEngine1_;
    // The process's one log router; the window owns it for the run of the program.
    std::unique_ptr<TLogRouter> LogRouter_;
    BatchController controller_;
    bool isApplyingSelection_ = false;
    bool isClosed_ = false;

    PreviewPanel* preview_ = nullptr;
    TForm6* Form6_ = nullptr;
    bool isShownOnce_ = false;
    // From the first show until the start-up lock is decided; files wait in pendingFiles_.
    bool isLockPending_ = false;
    QStringList pendingFiles_;
    std::unique_ptr<TForm9> Form9_;
    // Created once with the window and reused for every add.
    AboutWindow* aboutWindow_ = nullptr;
    TForm8* Form8_ = nullptr;
    TForm7* Form7_ = nullptr;

    ConversionListModel* model_ = nullptr;
    QTableView* AdvListView1_ = nullptr;
    QPlainTextEdit* mmoLog_ = nullptr;
    QLineEdit* suiEdit1_ = nullptr;
    QComboBox* suiComboBox1_ = nullptr;
    QComboBox* suiComboBox2_ = nullptr;
    QComboBox* suiComboBox3_ = nullptr;
    QComboBox* suiComboBox4_ = nullptr;
    QToolButton* btnAdd_ = nullptr;
    QToolButton* btnRemove_ = nullptr;
    QToolButton* btnClear_ = nullptr;
    QToolButton* btnStart_ = nullptr;
    QToolButton* btnPause_ = nullptr;
    QToolButton* btnStop_ = nullptr;
    QAction* stopAfterCurrent_ = nullptr;
    RowFilesMenu* rowMenu_ = nullptr;
    QAbstractButton* Button10_ = nullptr;
    QAbstractButton* Button11_ = nullptr;
    QAbstractButton* btnListRemove_ = nullptr;
    QAbstractButton* btnListClear_ = nullptr;
    QAbstractButton* suiButton3_ = nullptr;
};

} // namespace talvoro
