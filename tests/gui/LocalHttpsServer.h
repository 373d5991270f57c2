// A small HTTPS server on loopback for window tests: a self-signed certificate made with the
// openssl tool when the server starts, trusted by the process's default TLS configuration, and
// canned answers per path. Runs on the test's own event loop.
#pragma once

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QSslServer>
#include <QSslSocket>
#include <QString>
#include <QTemporaryDir>
#include <QUrl>

namespace talvoro::testing {

class LocalHttpsServer : public QObject {
    Q_OBJECT
public:
    struct Answer {
        int status = 200;
        QByteArray body;
        QByteArray contentType = "text/plain";
        // Reads the request and never answers: a server that has gone quiet.
        bool isSilent = false;
    };

    explicit LocalHttpsServer(QObject* parent = nullptr);

    // Makes the certificate, trusts it (unless told not to) and listens on 127.0.0.1; an empty
    // text on success, else what failed.
    QString Start(bool isTrusted = true);

    void SetAnswer(const QString& path, Answer answer) { answers_.insert(path, answer); }
    QUrl Url(const QString& path) const;
    // How many requests reached the server.
    int RequestCount() const { return requestCount_; }

    // An https address on loopback where nothing listens.
    static QUrl RefusingUrl();

private:
    void OnConnection();
    void OnReadyRead(QSslSocket* socket);

    QTemporaryDir folder_;
    QSslServer server_;
    QHash<QString, Answer> answers_;
    QHash<QSslSocket*, QByteArray> requests_;
    int requestCount_ = 0;
};

} // namespace talvoro::testing
