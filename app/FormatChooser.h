// The format chooser TForm7 ("选择转换格式"): four pages of large-icon lists of the profile
// catalogue. It draws FormatChooserLogic and forwards list, page and button events to it; "下一步"
// opens the options dialog TForm8. Created once by the main window and run modally for each add.
// User-interface thread only.
#pragma once

#include <array>
#include <string>

#include <QDialog>

#include "ConversionSettings.h"
// The logic of the same name, not this header.
#include "PlatformServices.h"
#include "Skins.h"
#include "logic/FormatChooser.h"

class QLabel;
class QListWidget;
class QPushButton;
class QTabWidget;

namespace talvoro {

class TForm8;

class TForm7 : public QDialog {
    Q_OBJECT

public:
    TForm7(ConversionSettings& settings, TForm8& optionsDialog, PlatformServices services,
           SkinSource skin, QWidget* parent = nullptr);

    // One add's chooser: modal until "取消" or the close box (the add ends), or until the options
    // dialog confirms (the add goes on). While the options dialog is open the chooser is hidden;
    // its cancel brings the chooser back with its page and selection. Returns whether the add
    // goes on (chooserResult is not "2").
    bool Run();

    const std::string& chooserResult() const { return logic_.chooserResult(); }
    const FormatChooserLogic& Logic() const { return logic_; }

    // "下一步": hides the chooser for the options dialog, or asks for a type when none is chosen.
    void suiButton1Click();
    // "取消"; the close box and Escape act the same, so no add goes on unconfirmed.
    void suiButton2Click();
    void reject() override;

protected:
    void showEvent(QShowEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    // exec() result of "下一步" (Accepted and Rejected are 1 and 0).
    static constexpr int kNextResult = 2;

    QListWidget* BuildList(int page);
    // Draws the logic's selections into the lists without feeding their signals back.
    void ShowSelections();
    int PageOfList(const QObject* listOrViewport) const;
    void ShowChooseTypeMessage();

    TForm8& optionsDialog_;
    PlatformServices services_;
    SkinSource skin_;
    FormatChooserLogic logic_;

    QLabel* prompt_ = nullptr;
    QTabWidget* pages_ = nullptr;
    // By page in display order: suiListView4, suiListView2, suiListView1, suiListView3.
    std::array<QListWidget*, kChooserPageCount> lists_{};
    QPushButton* suiButton1_ = nullptr;
    QPushButton* suiButton2_ = nullptr;
};

} // namespace talvoro
