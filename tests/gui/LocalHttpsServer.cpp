/*
 * Serves canned HTTPS answers on loopback. Start makes a throwaway self-signed certificate with
 * the openssl tool, loads it into the QSslServer and, when asked, adds it to the process's default
 * CA list. Each pending connection is wired to OnReadyRead, which gathers the socket's bytes until
 * the header ends, then answers by path and closes. Url only means something after Start, since
 * the port is chosen when listening.
 */
#include "LocalHttpsServer.h"

#include <QFile>
#include <QProcess>
#include <QSslCertificate>
#include <QSslConfiguration>
#include <QSslKey>
#include <QTcpServer>

namespace talvoro::testing {
namespace {

QByteArray ReasonPhrase(int status) {
    // Phrases for the statuses the tests answer with; any other status gets the word "Status".
    switch (status) {
    case 200:
        return "OK";
    case 404:
        return "Not Found";
    case 500:
        return "Internal Server Error";
    default:
        return "Status";
    }
}

} // namespace

// Connected before Start listens, so no connection arrives unhandled.
LocalHttpsServer::LocalHttpsServer(QObject* parent) : QObject(parent) {
    connect(&server_, &QTcpServer::pendingConnectionAvailable, this,
            &LocalHttpsServer::OnConnection);
}

QString LocalHttpsServer::Start(bool isTrusted) {
    if (!folder_.isValid()) {
        return QStringLiteral("no temporary folder");
    }
    const QString keyPath = folder_.filePath(QStringLiteral("key.pem"));
    const QString certificatePath = folder_.filePath(QStringLiteral("certificate.pem"));
    QProcess openssl;
    openssl.start(QStringLiteral("openssl"),
                  {QStringLiteral("req"), QStringLiteral("-x509"), QStringLiteral("-newkey"),
                   QStringLiteral("ec"), QStringLiteral("-pkeyopt"),
                   QStringLiteral("ec_paramgen_curve:prime256v1"), QStringLiteral("-nodes"),
                   QStringLiteral("-keyout"), keyPath, QStringLiteral("-out"), certificatePath,
                   QStringLiteral("-days"), QStringLiteral("2"), QStringLiteral("-subj"),
                   QStringLiteral("/CN=127.0.0.1"), QStringLiteral("-addext"),
                   QStringLiteral("subjectAltName=IP:127.0.0.1")});
    // Thirty seconds at most; a crash or a non-zero exit returns openssl's error output.
    if (!openssl.waitForFinished(30000) || openssl.exitStatus() != QProcess::NormalExit ||
        openssl.exitCode() != 0) {
        return QStringLiteral("openssl failed: ") +
               QString::fromLocal8Bit(openssl.readAllStandardError());
    }

    QFile keyFile(keyPath);
    QFile certificateFile(certificatePath);
    if (!keyFile.open(QIODevice::ReadOnly) || !certificateFile.open(QIODevice::ReadOnly)) {
        return QStringLiteral("cannot read the certificate");
    }
    // QSsl::Ec matches the key openssl was told to make; both files are read as PEM.
    const QSslKey key(&keyFile, QSsl::Ec);
    const QSslCertificate certificate(&certificateFile);
    if (key.isNull() || certificate.isNull()) {
        return QStringLiteral("unusable certificate");
    }

    QSslConfiguration serverConfiguration = QSslConfiguration::defaultConfiguration();
    serverConfiguration.setLocalCertificate(certificate);
    serverConfiguration.setPrivateKey(key);
    // The server asks clients for no certificate.
    serverConfiguration.setPeerVerifyMode(QSslSocket::VerifyNone);
    server_.setSslConfiguration(serverConfiguration);

    // The client side trusts this certificate as it would a public authority's.
    if (isTrusted) {
        // setDefaultConfiguration changes every later TLS connection in the process, not just this
        // server's clients, and stays after the server is gone.
        QSslConfiguration trusting = QSslConfiguration::defaultConfiguration();
        trusting.addCaCertificate(certificate);
        QSslConfiguration::setDefaultConfiguration(trusting);
    }

    // Port 0 lets the system pick a free port, which Url reads back.
    if (!server_.listen(QHostAddress::LocalHost, 0)) {
        return server_.errorString();
    }
    return {};
}

QUrl LocalHttpsServer::Url(const QString& path) const {
    return QUrl(QStringLiteral("https://127.0.0.1:%1%2").arg(server_.serverPort()).arg(path));
}

QUrl LocalHttpsServer::RefusingUrl() {
    // Binds a free port and releases it at once, so a connection to it is refused.
    QTcpServer probe;
    probe.listen(QHostAddress::LocalHost, 0);
    const quint16 port = probe.serverPort();
    probe.close();
    return QUrl(QStringLiteral("https://127.0.0.1:%1/update.ini").arg(port));
}

void LocalHttpsServer::OnConnection() {
    // Drains every queued connection on each signal.
    while (server_.hasPendingConnections()) {
        auto* socket = qobject_cast<QSslSocket*>(server_.nextPendingConnection());
        if (socket == nullptr) {
            continue;
        }
        // Parented to the server so a socket that never disconnects still goes with it.
        socket->setParent(this);
        connect(socket, &QSslSocket::readyRead, this, [this, socket] { OnReadyRead(socket); });
        // A disconnect drops any half-read request kept for the socket.
        connect(socket, &QSslSocket::disconnected, this, [this, socket] {
            requests_.remove(socket);
            socket->deleteLater();
        });
        // Bytes that came before readyRead was connected would otherwise wait for a signal that
        // may not come.
        if (socket->bytesAvailable() > 0) {
            OnReadyRead(socket);
        }
    }
}

void LocalHttpsServer::OnReadyRead(QSslSocket* socket) {
    // operator[] creates an empty buffer on the socket's first read.
    QByteArray& request = requests_[socket];
    request += socket->readAll();
    // Waits for the blank line that ends the header; any body is ignored.
    if (!request.contains("\r\n\r\n")) {
        return;
    }
    // Every complete request counts, including silent and unknown paths.
    ++requestCount_;
    // "GET /update.ini HTTP/1.1" splits on spaces into three parts, the second being the path; a
    // query string stays part of it, so only an exact key matches.
    const QList<QByteArray> requestLine = request.left(request.indexOf("\r\n")).split(' ');
    const QString path = requestLine.size() >= 2 ? QString::fromLatin1(requestLine[1]) : QString();
    // Cleared so bytes after this point start a new request.
    request.clear();

    const auto found = answers_.constFind(path);
    const Answer answer = found != answers_.constEnd()
                              ? *found
                              : Answer{404, QByteArray("<html><body>404</body></html>"),
                                       QByteArray("text/html"), false};
    // A silent answer writes nothing and leaves the socket open.
    if (answer.isSilent) {
        return;
    }
    QByteArray response = "HTTP/1.1 " + QByteArray::number(answer.status) + ' ' +
                          ReasonPhrase(answer.status) + "\r\n";
    response += "Content-Type: " + answer.contentType + "\r\n";
    response += "Content-Length: " + QByteArray::number(answer.body.size()) + "\r\n";
    // Connection: close, and the disconnect after the write, end the exchange; Qt's
    // disconnectFromHost waits for pending data to be written first.
    response += "Connection: close\r\n\r\n";
    response += answer.body;
    socket->write(response);
    socket->disconnectFromHost();
}

} // namespace talvoro::testing
