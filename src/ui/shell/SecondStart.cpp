/*
 * Lets a second start hand the running program one line of text over a local socket.
 * SecondStartChannel names the socket per user, HandOverSecondStart writes the line with a closing
 * newline and disconnects, and SecondStartListener reads each connection until it ends. The
 * listener gathers a connection's bytes as they arrive. Once the client disconnects, it passes the
 * text before the first newline to its handler from a zero-time timer. A shared flag, cleared in
 * the destructor, keeps connections that end during teardown from reaching the handler.
 */
#include "ui/shell/SecondStart.h"

#include <unistd.h>

#include <QByteArray>
#include <QDir>
#include <QLocalSocket>
#include <QTimer>
#include <cstdlib>

#include "engine/Common/CatchExeception.h"

namespace shell {

namespace {

// Each step of a hand-over (connect, write, disconnect) waits at most this long.
constexpr int kHandOverWaitMs = 2000;

}  // namespace

std::string SecondStartChannel() {
    // The runtime folder is used only when it is set to an absolute path. Otherwise the user id in
    // the name keeps users who share one temporary folder apart.
    if (const char* runtime = std::getenv("XDG_RUNTIME_DIR"); runtime && *runtime == '/')
        return std::string(runtime) + "/brelvox-second-start";
    return QDir::tempPath().toStdString() + "/brelvox-second-start-" + std::to_string(::getuid());
}

bool HandOverSecondStart(const std::string& channel, const std::string& savedResult) {
    QLocalSocket socket;
    socket.connectToServer(QString::fromStdString(channel));
    if (!socket.waitForConnected(kHandOverWaitMs)) return false;
    QByteArray message = QByteArray::fromStdString(savedResult);
    message.append('\n');
    // The newline marks the end of the message for the listener, and a partial write counts as
    // undelivered.
    if (socket.write(message) != message.size() || !socket.waitForBytesWritten(kHandOverWaitMs)) return false;
    socket.disconnectFromServer();
    // Returns true once the bytes are written, even when the wait for the disconnect runs out.
    if (socket.state() != QLocalSocket::UnconnectedState) socket.waitForDisconnected(kHandOverWaitMs);
    return true;
}

SecondStartListener::SecondStartListener(const std::string& channel, Handler handler)
    : m_handler(std::move(handler)) {
    const QString name = QString::fromStdString(channel);
    // Only the user may connect; a socket left by a program that ended without removing it goes first.
    m_server.setSocketOptions(QLocalServer::UserAccessOption);
    // listen fails when the name is in use. A probe answered within 200 ms means a live program
    // holds the name, and this one does not listen. Otherwise the leftover socket is removed and
    // listening is tried once more.
    if (!m_server.listen(name)) {
        QLocalSocket probe;
        probe.connectToServer(name);
        const bool taken = probe.waitForConnected(200);
        probe.abort();
        if (!taken) {
            QLocalServer::removeServer(name);
            m_server.listen(name);
        }
    }
    if (!m_server.isListening()) {
        CatchExeception::Instance()->WriteLog("second starts cannot be heard on %s: %s\n", channel.c_str(),
                                              m_server.errorString().toStdString().c_str());
        return;
    }
    // Connected only when listening, so a listener that could not listen never calls its handler.
    QObject::connect(&m_server, &QLocalServer::newConnection, &m_server, [this] { takeConnection(); });
}

SecondStartListener::~SecondStartListener() {
    *m_alive = false;
    m_server.close();
}

void SecondStartListener::takeConnection() {
    while (QLocalSocket* socket = m_server.nextPendingConnection()) {
        struct Message {
            QByteArray bytes;
            bool ended = false;
        };
        // Shared by the read handler and the end handler, so the bytes gathered by one are seen by
        // the other.
        auto message = std::make_shared<Message>();
        QObject::connect(socket, &QLocalSocket::readyRead, socket, [socket, message] {
            message->bytes.append(socket->readAll());
            // A message past the limit is not read further.
            if (message->bytes.size() > kMaxMessage) socket->abort();
        });
        const auto end = [this, socket, message, alive = std::weak_ptr<bool>(m_alive)] {
            // end can run twice for one socket, from the disconnect signal and from the direct
            // call below; the flag makes the second run do nothing.
            if (message->ended) return;
            message->ended = true;
            message->bytes.append(socket->readAll());
            socket->deleteLater();
            const auto live = alive.lock();
            if (!live || !*live) return;
            // Only the text before the first newline is passed on: "/a/b.rsf\n" gives "/a/b.rsf",
            // a lone "\n" gives an empty path (no saved result), and bytes with no newline give
            // nothing.
            const qsizetype newline = message->bytes.indexOf('\n');
            // Only a whole message, within the limit, is taken.
            if (newline < 0 || message->bytes.size() > kMaxMessage) return;
            // Out of the socket's signal: the handler may ask modally.
            QTimer::singleShot(0, &m_server, [this, savedResult = message->bytes.left(newline).toStdString()] {
                if (m_handler) m_handler(savedResult);
            });
        };
        QObject::connect(socket, &QLocalSocket::disconnected, socket, end);
        // A client that has gone already.
        if (socket->state() == QLocalSocket::UnconnectedState) end();
    }
}

}  // namespace shell
