// A second start of the program while one runs: the second process hands the saved scan result it was
// started with (or nothing) to the running one over a local socket and ends; the running program then
// offers to load that result, or says that the second start was refused. The channel is one per user
// and desktop session.
#pragma once

#include <QLocalServer>
#include <functional>
#include <memory>
#include <string>

namespace shell {

// The running program's channel: $XDG_RUNTIME_DIR/brelvox-second-start, else one of the user's own in
// the temporary folder.
std::string SecondStartChannel();
// In a second start: sends savedResult (empty: none) to the program listening on channel; true when
// it was delivered.
bool HandOverSecondStart(const std::string& channel, const std::string& savedResult);

// Listens on a channel in the running program; each second start's message reaches handler on the
// main thread. A path longer than kMaxMessage bytes is dropped.
class SecondStartListener {
public:
    using Handler = std::function<void(const std::string& savedResult)>;
    static constexpr qint64 kMaxMessage = 8192;

    SecondStartListener(const std::string& channel, Handler handler);
    ~SecondStartListener();
    SecondStartListener(const SecondStartListener&) = delete;
    SecondStartListener& operator=(const SecondStartListener&) = delete;

    bool isListening() const { return m_server.isListening(); }

private:
    void takeConnection();

    Handler m_handler;
    QLocalServer m_server;
    std::shared_ptr<bool> m_alive = std::make_shared<bool>(true);
};

}  // namespace shell
