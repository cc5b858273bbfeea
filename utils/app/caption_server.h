// The captions' web server: on 127.0.0.1 only, a page for a stream's browser source
// that shows what is being said, and the events it follows (server-sent events under
// /events). It answers GET of its own two paths alone, to a Host of its own address,
// so that no other site's page can read it; the page is kept in the program.
#pragma once

#include <QObject>
#include <QTimer>
#include <QtGlobal>
#include <map>
#include <memory>
#include <string>

class QSocketNotifier;

namespace vox {

// How the page looks, from its query (?size=48&color=white&outline=black&position=bottom
// &align=center&hold=3); a value that is missing or not one of those allowed keeps its default.
struct CaptionStyle {
    int size = 48;                    // pixels, 8 to 300
    std::string color = "white";      // a colour name of the CSS list, or #rgb / #rrggbb
    std::string outline = "black";    // the same, around the letters
    std::string position = "bottom";  // top, middle or bottom
    std::string align = "center";     // left, center or right
    int hold = 3;                     // seconds the caption stays after the speech, 1 to 60
};
CaptionStyle caption_style(const std::string& query);
// The page for `style`: its values are those caption_style() allows, so none needs escaping.
std::string caption_page(const CaptionStyle& style);

// What a request asks for, by its head (the request line and the headers, up to the
// blank line): the whole answer for it, and whether it opens the event stream.
struct CaptionAnswer {
    std::string bytes;
    bool stream = false;
};
CaptionAnswer answer_caption_request(const std::string& head, int port);

// Serves on 127.0.0.1:port on the thread that makes it, through that thread's event loop.
class CaptionServer : public QObject {
public:
    // Listens on `port` (0: any free one). Throws std::runtime_error when it cannot.
    explicit CaptionServer(int port);
    ~CaptionServer() override;

    int port() const { return port_; }
    // The pages listening to the events now.
    int listeners() const;
    // Sends the event `name` with its data (one line of JSON) to every page listening.
    void send(const std::string& name, const std::string& data);

private:
    struct Client;
    void accept_clients();
    void read_from(qintptr socket);
    void write_to(Client& client);
    void drop(qintptr socket);

    qintptr listener_ = -1;
    int port_ = 0;
    std::unique_ptr<QSocketNotifier> accepting_;
    std::map<qintptr, std::unique_ptr<Client>> clients_;
    std::uint64_t serials_ = 0;
    QTimer heartbeat_;  // a comment now and then keeps idle streams open through a browser's timeouts
};

}  // namespace vox
