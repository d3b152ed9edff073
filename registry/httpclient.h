#pragma once
// HTTPS client adapter over libcurl (on OpenSSL; on Windows, Schannel). One client per thread; it owns its curl handle and
// releases it on destruction. Requests are synchronous and fail as values: HttpResult carries the
// status and the failure's text, never an exception.
//
// A request carries exactly: the request line (HTTP/1.0), Host (":port" only for ports other than
// 80 and 443), Accept, Referer and User-Agent when not empty, Content-Type and Content-Length for a
// POST, the extra header lines, and the lines the header hook appends; nothing else. Redirects are
// followed (at most 5) on the same scheme, host and port only: one to another host or from https to
// http fails the request, so the Authorization line, a cookie or the body never go there. IPv4 only,
// TLS 1.2 or newer. Cookies are not kept (a caller may send one it was given, setCookie), bodies
// never decompressed. With a proxy every request goes through it; without
// one the environment's proxy variables are ignored. A proxy's password never shows in a failure text;
// a proxy that refuses the tunnel (a 407 for its credentials, or another refusal) fails the request
// with a text that says so.
//
// Everything a reply may make the client hold or wait for is bounded: the body (64 MiB unless set
// otherwise), each header line (64 KiB) and all header lines together (256 KiB); past a bound the
// request fails and what came is dropped. A request has an overall deadline (10 minutes unless set
// otherwise) on top of the inactivity time-out, so a server that drips a byte now and then cannot
// hold it for ever. Nothing the server sends is thrown past the client; running out of memory
// while receiving fails the request.

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>

// How a client reaches its host: the certificate check, and the proxy in between.
struct TlsOptions
{
    TlsOptions(bool verifyPeer = false, QString caFile = {}, QString proxy = {})
        : verifyPeer(verifyPeer), caFile(std::move(caFile)), proxy(std::move(proxy))
    {
    }

    bool verifyPeer = false; // off: no certificate or host name check
    QString caFile;          // with verifyPeer: a PEM file to trust; empty means the system store (Windows' own on Windows)
    QString proxy;           // libcurl's syntax ("http://user:password@host:port", "socks5h://host:port"); empty: none
};

// What kind of failure a request met: enough for a caller to tell a user what to check.
enum class HttpFailure {
    None,    // the request was answered (ok, or a 401 or 407 that the caller judges)
    Status,  // answered with a status of 400 or more (other than 401 and 407)
    Resolve, // the host name could not be resolved
    Connect, // no connection could be made (refused, unreachable)
    Timeout, // no connection or no answer in time
    Tls,     // the TLS handshake or the certificate check failed
    Closed,  // the connection closed before a status line came
    Aborted, // aborted by the abort flag (the program is closing)
    TooLarge, // the reply went past a bound: its body, a header line, or its header lines together
    Redirect, // redirected to another host or from https to http: not followed, nothing sent there
    ProxyRefused, // the proxy refused the tunnel: its credentials (407) or the host
    Other,   // a bad URL, too many redirects, a header line refused, out of memory, ...
};

struct HttpResult
{
    bool ok = false;
    HttpFailure failure = HttpFailure::None;
    int status = 0; // status code of the last response; 404 after an inactivity time-out
    // Failure text: the reason phrase for a status of 400 or more (401 and 407 are not failures),
    // "Request aborted on timeout", "HTTP no status code (connection closed prematurely)", or a text
    // describing a name, connection or TLS failure. May be empty (a status without a reason phrase).
    QString error;
    int curlCode = 0; // libcurl's code of a transport failure (a CURLcode); 0 when answered
    // The connection (TCP, a proxy's tunnel or the TLS handshake) was never made within the time-out:
    // the host or the proxy did not answer at all, as happens to the registry from outside Russia.
    bool connectTimedOut = false;
};

class HttpClient
{
public:
    explicit HttpClient(const TlsOptions &tls = {});
    ~HttpClient();
    HttpClient(const HttpClient &) = delete;
    HttpClient &operator=(const HttpClient &) = delete;

    void setUrl(const QString &url);
    void setReferer(const QString &referer);
    void setAccept(const QString &accept);           // default "image/gif, image/x-xbitmap, image/jpeg, image/pjpeg, */*"
    void setUserAgent(const QString &userAgent);     // default "Mozilla/4.0"
    void setTimeout(int seconds);                    // inactivity time-out; default 30
    // The longest a request may take, redirects included; default 600 s.
    void setOverallTimeout(int milliseconds);
    // A moment no request may outlast, shared by several requests (a detail and its lookup make one
    // attempt); the earlier of it and the overall time-out counts. Default: none.
    void setDeadline(std::chrono::steady_clock::time_point deadline);
    void clearDeadline();
    void setMaxBodyBytes(qint64 bytes);              // default 64 MiB
    void setContentType(const QString &contentType); // default "application/x-www-form-urlencoded"
    // Kept for every later request when the line holds ": " after its first character.
    void addHeaderLine(const QString &line);
    // "Cookie: " + cookie goes with every later request after the extra lines; empty: no Cookie line.
    void setCookie(const QString &cookie);
    // Called just before the header lines of each request go out; lines it appends are sent.
    using HeaderHook = std::function<void(QList<QByteArray> &lines)>;
    void setHeaderHook(HeaderHook hook);
    // While *flag is true a transfer in flight is aborted (used when the program closes).
    void setAbortFlag(const std::atomic<bool> *flag);

    // The response body is appended to the caller's buffer.
    HttpResult get(QByteArray &received);
    HttpResult post(const QByteArray &body, QByteArray &received);

    int statusCode() const;
    // Header lines of the last response, status line first, each followed by CR LF.
    QString receivedHeaders() const;

    // Waits the given time; a connection has nothing to service between requests with this client,
    // so this is a sleep that ends early when stopEarly returns true (polled every few milliseconds).
    static void processPendingEvents(int milliseconds, const std::function<bool()> &stopEarly = {});

private:
    struct Private;
    std::unique_ptr<Private> d;
};

inline constexpr qint64 kRegistryMaxBodyBytes = qint64(64) << 20;
inline constexpr qint64 kBotApiMaxBodyBytes = qint64(1) << 20;
inline constexpr qsizetype kMaxHeaderLineBytes = 64 << 10;
inline constexpr qsizetype kMaxHeaderBytes = 256 << 10;
inline constexpr int kDefaultOverallTimeoutMs = 10 * 60 * 1000;

// The TLS library libcurl is meant to use here: OpenSSL on Linux, Windows' own Schannel on Windows.
QString expectedTlsLibrary();
// True when libcurl's description of its TLS libraries (curl_version_info's ssl_version, such as
// "OpenSSL/3.0.11", "Schannel", or "(OpenSSL/3.0.11) Schannel" for a build with two) names the
// library, letter case ignored; a name is matched whole. False for none.
bool namesTlsLibrary(const char *sslVersion, const QString &library);
// True when the libcurl this program runs with uses the expected TLS library.
bool usesExpectedTlsLibrary();

// Frees the calling thread's TLS library state (OpenSSL's per-thread random generators and error
// queue; Schannel keeps none) at once. It is otherwise freed as the thread exits, and a QThread's wait() returns before
// that: a program that ends right after joining its threads would end while the state is still
// being freed, which LeakSanitizer reports as a leak. A thread that made requests calls this last;
// a later request on the same thread simply makes the state again.
void releaseThreadTlsState();

// The value of the first header line of that name (letter case ignored) in header lines joined by
// CR LF, blanks trimmed; nothing when there is none.
std::optional<QString> headerValue(const QString &headerLines, QStringView name);
// Every value of the header lines of that name, in order.
QStringList headerValues(const QString &headerLines, QStringView name);

// A proxy setting fit for a log line, read by libcurl's own URL parser: scheme, user, host and port,
// the password shown as "***" whatever characters it holds; a setting that does not read as a URL
// shows none of its text.
QString maskedProxy(const QString &proxy);
