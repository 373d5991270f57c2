// TForm6, "网上升级": fetches the vendor's update file, tells whether a newer release exists and
// opens its download link. The fetch runs asynchronously on the user-interface thread, so the
// window stays responsive (and modal) while it waits; closing the window abandons a running check.
// What a check shows at each step is decided in UpdateCheck.h.
#pragma once

#include <QDialog>
#include <QNetworkReply>
#include <QPointer>
#include <QString>

#include <chrono>

#include "PlatformServices.h"
#include "SettingsFile.h"
#include "UpdateCheck.h"

class QLabel;
class QNetworkAccessManager;
class QPlainTextEdit;
class QProgressBar;
class QPushButton;
class QTimer;

namespace talvoro {

class TForm6 : public QDialog {
    Q_OBJECT
public:
    // Settings and "update.ini" live in the configuration folder the environment names.
    explicit TForm6(PlatformServices services, QWidget* parent = nullptr);
    TForm6(PlatformServices services, UserFolders folders, QWidget* parent = nullptr);
    ~TForm6() override;

    // How long a check may wait for the whole update file before it counts as failed.
    void SetCheckTimeout(std::chrono::milliseconds timeout);

    // The program's own version text the check compares with.
    const QString& OwnVersion() const { return ownVersion_; }
    // The link "开始下载" opens; kept between showings until a check finds another.
    const QString& DownloadLink() const { return downloadLink_; }
    bool IsChecking() const { return reply_ != nullptr; }

signals:
    // A check has ended (found, not found or failed); not sent for an abandoned one.
    void CheckFinished();

protected:
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private slots:
    void suiButton1Click(); // "检测升级"
    void suiButton2Click(); // "返回"
    void suiButton3Click(); // "开始下载"

private:
    void FormShow();
    void ApplyState(const UpdateWindowState& state);
    void OnReplyFinished();
    void OnDownloadProgress(qint64 received, qint64 total);
    void OnDeadline();
    // Ends a check with what was downloaded (nothing: the download failed).
    void FinishCheck(const QByteArray* body);
    void AbandonCheck();
    // Stores the answer as "update.ini" through a temporary file renamed over the old one.
    bool StoreUpdateFile(const QByteArray& body);

    PlatformServices services_;
    SettingsFile settings_;
    QString ownVersion_;
    QString downloadLink_;
    std::chrono::milliseconds checkTimeout_;

    QNetworkAccessManager* network_ = nullptr;
    QPointer<QNetworkReply> reply_;
    QTimer* deadline_ = nullptr;
    bool isOverLimit_ = false;

    QLabel* Image1 = nullptr;
    QPlainTextEdit* suiMemo1 = nullptr;
    QProgressBar* suiProgressBar1 = nullptr;
    QLabel* Label7 = nullptr;
    QPushButton* suiButton1 = nullptr;
    QPushButton* suiButton2 = nullptr;
    QPushButton* suiButton3 = nullptr;
};

} // namespace talvoro
