// The HTTPS client against a real TLS server on 127.0.0.1: the exact bytes that go out, the failure
// texts callers rely on, redirects, certificate checks, the abort flag, and a proxy in between.
#include "connectproxy.h"
#include "deadport.h"
#include "httpclient.h"
#include "httpsserver.h"

#include <QFile>
#include <QTemporaryDir>
#include <arpa/inet.h>
#include <atomic>
#include <chrono>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <openssl/ssl.h>
#include <optional>
#include <poll.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

using namespace Qt::StringLiterals;

namespace {

const QString browserAgent =
    u"Mozilla/5.0 (Windows NT 10.0; Win64; x64) AppleWebKit/537.36 (KHTML, like Gecko) Chrome/109.0.0.0 Safari/537.36"_s;

// Routes by path: /status/<code>[/<reason>], /redirect/<n> (n hops to /arrived), /moved/<code> (to
// /echo), /stall, /close, /big/<n> (n blanks), /longheader/<n> (one header line of n bytes),
// /manyheaders/<n> (n lines of 60 KiB), /drip/<ms> (100 bytes, a byte every ms), anything else 200 "hello".
SimReply route(const RecordedRequest &request)
{
    SimReply reply;
    const QList<QByteArray> parts = request.target.split('/');
    const QByteArray first = parts.value(1);
    if (first == "status") {
        reply.status = parts.value(2).toInt();
        reply.reason = QByteArray::fromPercentEncoding(parts.value(3));
        reply.body = "body of " + parts.value(2);
    } else if (first == "redirect") {
        const int left = parts.value(2).toInt();
        reply.status = 302;
        reply.reason = "Found";
        const QByteArray next =
            left > 1 ? QByteArray("/redirect/" + QByteArray::number(left - 1)) : QByteArray("/arrived");
        reply.headers = {{"Location", next}};
        reply.body = "not this one";
    } else if (first == "moved") {
        reply.status = parts.value(2).toInt();
        reply.reason = "Moved";
        reply.headers = {{"Location", "/echo"}};
    } else if (first == "stall") {
        reply.stall = true;
        reply.stallMs = 20000;
    } else if (first == "close") {
        reply.closeBeforeStatus = true;
    } else if (first == "big") {
        reply.padding = parts.value(2).toLongLong();
    } else if (first == "longheader") {
        reply.headers = {{"X-Long", QByteArray(parts.value(2).toInt(), 'x')}};
        reply.body = "hello";
    } else if (first == "manyheaders") {
        for (int i = 0; i < parts.value(2).toInt(); ++i)
            reply.headers.append({"X-Part-" + QByteArray::number(i), QByteArray(60 << 10, 'x')});
        reply.body = "hello";
    } else if (first == "away") {
        reply.status = parts.value(2).toInt();
        reply.reason = "Moved";
        reply.headers = {{"Location", QByteArray::fromPercentEncoding(parts.value(3))}};
    } else if (first == "drip") {
        reply.dripMs = parts.value(2).toInt();
        reply.body = QByteArray(100, 'h');
    } else if (first == "headers") {
        reply.headers = {{"X-One", "1"}, {"Authorization", "Bearer token.value"}};
        reply.body = "hello";
    } else {
        reply.body = "hello";
    }
    return reply;
}

class HttpClientTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        QString error;
        ASSERT_TRUE(server.start(0, &error)) << error.toStdString();
        host = "127.0.0.1:" + QByteArray::number(server.port());
    }

    QString url(const QString &path) const { return server.baseUrl() + path; }

    RecordedRequest onlyRequest() const
    {
        const QList<RecordedRequest> all = server.requests();
        EXPECT_EQ(all.size(), 1);
        return all.value(0);
    }

    HttpsServer server{route};
    QByteArray host;
};

TEST_F(HttpClientTest, GetSendsExactlyTheConfiguredLinesInOrder)
{
    HttpClient client;
    client.setUrl(url(u"/api/v1/rds/common/declarations/12345?x=1"_s));
    client.setReferer(url(u"/rds/declaration"_s));
    client.setAccept(u"text/html, */*"_s);
    client.setUserAgent(browserAgent);
    client.addHeaderLine(u"X-Extra: one"_s);
    client.addHeaderLine(u"NoSeparator"_s);                 // ignored: no ": "
    client.addHeaderLine(u": starts with the separator"_s); // ignored: ": " at the first character
    client.setHeaderHook([](QList<QByteArray> &lines) { lines << "Authorization: Bearer abc"; });

    QByteArray received = "kept|";
    const HttpResult result = client.get(received);
    EXPECT_TRUE(result.ok) << result.error.toStdString();
    EXPECT_EQ(result.status, 200);
    EXPECT_EQ(client.statusCode(), 200);
    EXPECT_EQ(received, "kept|hello"); // appended, not replaced

    const RecordedRequest request = onlyRequest();
    EXPECT_EQ(request.requestLine, "GET /api/v1/rds/common/declarations/12345?x=1 HTTP/1.0");
    const QList<QByteArray> expected{
        "Host: " + host,
        "Accept: text/html, */*",
        "Referer: " + url(u"/rds/declaration"_s).toUtf8(),
        "User-Agent: " + browserAgent.toUtf8(),
        "X-Extra: one",
        "Authorization: Bearer abc",
    };
    EXPECT_EQ(request.headerLines, expected);
    EXPECT_TRUE(request.body.isEmpty());
}

TEST_F(HttpClientTest, PostSendsContentTypeLengthAndBodyOnEveryRequest)
{
    HttpClient client;
    client.setUrl(url(u"/api/v1/rds/common/declarations/get"_s));
    client.setReferer(url(u"/api/v1/rds/common/declarations/get"_s));
    client.setAccept(u"text/html, */*"_s);
    client.setUserAgent(browserAgent);
    client.setContentType(u"application/json"_s);
    client.addHeaderLine(u"X-Extra: one"_s);
    int hookCalls = 0;
    client.setHeaderHook([&hookCalls](QList<QByteArray> &lines) {
        ++hookCalls;
        lines << "Authorization: Bearer ";
    });

    // Cyrillic text: Content-Length counts bytes, not characters.
    const QByteArray body = u"{\"name\":\"Ромашка\",\"page\":0}"_s.toUtf8();
    for (int i = 0; i < 2; ++i) {
        QByteArray received;
        const HttpResult result = client.post(body, received);
        EXPECT_TRUE(result.ok) << result.error.toStdString();
    }
    EXPECT_EQ(hookCalls, 2);

    const QList<RecordedRequest> requests = server.requests();
    ASSERT_EQ(requests.size(), 2);
    const QList<QByteArray> expected{
        "Host: " + host,
        "Accept: text/html, */*",
        "Referer: " + url(u"/api/v1/rds/common/declarations/get"_s).toUtf8(),
        "User-Agent: " + browserAgent.toUtf8(),
        "Content-Type: application/json",
        "Content-Length: " + QByteArray::number(body.size()),
        "X-Extra: one",
        "Authorization: Bearer ", // an empty token still sends the line as it is
    };
    for (const RecordedRequest &request : requests) {
        EXPECT_EQ(request.requestLine, "POST /api/v1/rds/common/declarations/get HTTP/1.0");
        EXPECT_EQ(request.headerLines, expected); // the hook's line is not repeated on the second request
        EXPECT_EQ(request.body, body);
    }
}

TEST_F(HttpClientTest, DefaultsAndEmptyValues)
{
    {
        HttpClient client;
        client.setUrl(url(u"/login"_s));
        QByteArray received;
        EXPECT_TRUE(client.post("{\"username\":\"anonymous\"}", received).ok);
    }
    {
        // Empty values send no line at all: the library must not put its own Accept in.
        HttpClient client;
        client.setUrl(url(u"/empty"_s));
        client.setAccept({});
        client.setUserAgent({});
        QByteArray received;
        EXPECT_TRUE(client.get(received).ok);
    }
    const QList<RecordedRequest> requests = server.requests();
    ASSERT_EQ(requests.size(), 2);
    EXPECT_EQ(requests[0].requestLine, "POST /login HTTP/1.0");
    EXPECT_EQ(requests[0].headerLines, (QList<QByteArray>{
                                           "Host: " + host,
                                           "Accept: image/gif, image/x-xbitmap, image/jpeg, image/pjpeg, */*",
                                           "User-Agent: Mozilla/4.0",
                                           "Content-Type: application/x-www-form-urlencoded",
                                           "Content-Length: 24",
                                       }));
    EXPECT_EQ(requests[1].headerLines, QList<QByteArray>{"Host: " + host});
}

TEST_F(HttpClientTest, HeaderLineWithLineBreakIsRefusedBeforeSending)
{
    HttpClient client;
    client.setUrl(url(u"/echo"_s));
    client.setHeaderHook([](QList<QByteArray> &lines) { lines << "Authorization: Bearer a\r\nX-Forged: 1"; });
    QByteArray received;
    const HttpResult result = client.get(received);
    EXPECT_FALSE(result.ok);
    // Named, never quoted: the value would be part of the token.
    EXPECT_EQ(result.error, u"Header line Authorization holds a line break"_s);
    EXPECT_TRUE(server.requests().isEmpty());
}

// Whatever a server sends, the client holds a bounded amount of it for a bounded time: past a
// bound the request fails with a text that says which, and nothing of the body is handed over.
TEST_F(HttpClientTest, RepliesAndWaitsAreBounded)
{
    struct Case
    {
        const char *name;
        QString path;
        qint64 maxBody; // 0: the default
        int overallMs;  // 0: the default
        bool ok;
        HttpFailure failure;
        QString error;
    };
    using F = HttpFailure;
    const qint64 defaultCap = kRegistryMaxBodyBytes;
    const Case cases[] = {
        {"a body at the bound", u"/big/1000"_s, 1000, 0, true, F::None, {}},
        {"a body past the bound", u"/big/1001"_s, 1000, 0, false, F::TooLarge, u"Reply body longer than 1000 bytes, dropped"_s},
        {"past the Bot API's 1 MiB", u"/big/%1"_s.arg(kBotApiMaxBodyBytes + 1), kBotApiMaxBodyBytes, 0, false,
         F::TooLarge, u"Reply body longer than 1048576 bytes, dropped"_s},
        {"past the default 64 MiB", u"/big/%1"_s.arg(defaultCap + 1), 0, 0, false, F::TooLarge,
         u"Reply body longer than 67108864 bytes, dropped"_s},
        {"a header line of 70 KiB", u"/longheader/%1"_s.arg(70 << 10), 0, 0, false, F::TooLarge,
         u"Reply header line longer than 64 KiB"_s},
        {"header lines of 300 KiB together", u"/manyheaders/5"_s, 0, 0, false, F::TooLarge,
         u"Reply header lines longer than 256 KiB"_s},
        {"a reply dripping past the deadline", u"/drip/100"_s, 0, 800, false, F::Timeout,
         u"Request aborted: no whole reply within 1 s"_s},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        HttpClient client;
        client.setTimeout(5); // the drip keeps the connection busy: only the deadline ends it
        if (c.maxBody > 0)
            client.setMaxBodyBytes(c.maxBody);
        if (c.overallMs > 0)
            client.setOverallTimeout(c.overallMs);
        client.setUrl(url(c.path));
        QByteArray received;
        const HttpResult result = client.get(received);
        EXPECT_EQ(result.ok, c.ok) << result.error.toStdString();
        EXPECT_EQ(result.failure, c.failure);
        EXPECT_EQ(result.error, c.error);
        if (c.ok)
            EXPECT_EQ(received.size(), c.maxBody);
        else
            EXPECT_TRUE(received.isEmpty());
    }
}

// A redirect that leaves the host (another name, another port) or goes down to plain http is not
// followed: the request fails with a text naming where it pointed, and nothing at all, least of all
// the Authorization line or the body, reaches the target.
TEST_F(HttpClientTest, RedirectElsewhereIsRefusedAndSendsNothingThere)
{
    HttpsServer other([](const RecordedRequest &) { return SimReply{}; });
    QString error;
    ASSERT_TRUE(other.start(0, &error)) << error.toStdString();
    const QByteArray port = QByteArray::number(server.port());
    const QByteArray otherPort = QByteArray::number(other.port());
    const struct
    {
        const char *name;
        int code;
        QByteArray location;
        QByteArray error;
    } cases[] = {
        {"another port", 307, "https://127.0.0.1:" + otherPort + "/login", "Redirect to another host refused: 127.0.0.1:" + otherPort},
        {"another host name", 308, "https://localhost:" + otherPort + "/x", "Redirect to another host refused: localhost:" + otherPort},
        {"plain http", 302, "http://127.0.0.1:" + otherPort + "/x", "Redirect from https to http refused: 127.0.0.1:" + otherPort},
        {"plain http on the same port", 301, "http://127.0.0.1:" + port + "/echo", "Redirect from https to http refused: 127.0.0.1:" + port},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        server.clearRequests();
        HttpClient client;
        client.addHeaderLine(u"Authorization: Bearer secret-token"_s);
        client.setUrl(url(u"/away/%1/%2"_s.arg(c.code).arg(QString::fromLatin1(c.location.toPercentEncoding()))));
        QByteArray received;
        const HttpResult result = client.post(R"({"password":"secret"})", received);
        EXPECT_FALSE(result.ok);
        EXPECT_EQ(result.failure, HttpFailure::Redirect);
        EXPECT_EQ(result.error, QString::fromLatin1(c.error));
        EXPECT_EQ(result.status, c.code);
        EXPECT_TRUE(received.isEmpty());
        EXPECT_EQ(server.requests().size(), 1) << "the redirect was not followed";
    }
    EXPECT_TRUE(other.requests().isEmpty());
}

// One deadline over several requests (a detail and its lookup are one attempt): a request made
// after it has passed fails at once and sends nothing.
TEST_F(HttpClientTest, SharedDeadlineEndsTheRequestsAfterIt)
{
    HttpClient client;
    client.setDeadline(std::chrono::steady_clock::now() + std::chrono::milliseconds(300));
    client.setUrl(url(u"/echo"_s));
    QByteArray received;
    EXPECT_TRUE(client.get(received).ok);
    std::this_thread::sleep_for(std::chrono::milliseconds(400));
    const HttpResult late = client.get(received);
    EXPECT_FALSE(late.ok);
    EXPECT_EQ(late.failure, HttpFailure::Timeout);
    EXPECT_EQ(server.requests().size(), 1);

    client.clearDeadline();
    EXPECT_TRUE(client.get(received).ok);
}

TEST_F(HttpClientTest, FailureTexts)
{
    const DeadPort refusing(DeadPort::Kind::Refusing);
    ASSERT_TRUE(refusing.isValid());
    const QString refusedUrl = refusing.baseUrl() + u"/echo"_s;

    struct Case
    {
        const char *name;
        QString url;
        bool ok;
        int status;
        QString error; // exact, unless contains is set
        HttpFailure failure;
        bool contains = false;
        QByteArray body = {};
    };
    using F = HttpFailure;
    const Case cases[] = {
        {"503 with reason", url(u"/status/503/Service%20Unavailable"_s), false, 503, u"Service Unavailable"_s,
         F::Status},
        {"503 without reason", url(u"/status/503"_s), false, 503, QString(), F::Status},
        {"404 with reason", url(u"/status/404/Not%20Found"_s), false, 404, u"Not Found"_s, F::Status},
        {"401 delivers its body", url(u"/status/401/Unauthorized"_s), true, 401, QString(), F::None, false,
         "body of 401"},
        {"407 delivers its body", url(u"/status/407/Proxy%20Authentication%20Required"_s), true, 407, QString(),
         F::None, false, "body of 407"},
        {"stall past the time-out", url(u"/stall"_s), false, 404, u"Request aborted on timeout"_s, F::Timeout},
        {"closed before the status line", url(u"/close"_s), false, 0,
         u"HTTP no status code (connection closed prematurely)"_s, F::Closed},
        {"connection refused", refusedUrl, false, 0, u"127.0.0.1"_s, F::Connect, true},
        {"not a URL", u"no scheme here"_s, false, 0, u"URL"_s, F::Other, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        HttpClient client;
        client.setTimeout(1);
        client.setUrl(c.url);
        QByteArray received;
        const HttpResult result = client.get(received);
        EXPECT_EQ(result.ok, c.ok);
        EXPECT_EQ(result.failure, c.failure);
        EXPECT_EQ(result.status, c.status);
        EXPECT_EQ(client.statusCode(), c.status);
        if (c.contains) {
            EXPECT_TRUE(result.error.contains(c.error)) << result.error.toStdString();
        } else {
            EXPECT_EQ(result.error, c.error);
        }
        if (c.ok) {
            EXPECT_EQ(received, c.body);
        }
    }
}

TEST_F(HttpClientTest, RedirectsAreFollowedUpToFive)
{
    HttpClient client;
    client.setUrl(url(u"/redirect/5"_s));
    QByteArray received;
    HttpResult result = client.get(received);
    EXPECT_TRUE(result.ok) << result.error.toStdString();
    EXPECT_EQ(result.status, 200);
    EXPECT_EQ(received, "hello"); // only the final response's body
    EXPECT_TRUE(client.receivedHeaders().startsWith(u"HTTP/1.1 200 OK\r\n"_s));
    const QList<RecordedRequest> requests = server.requests();
    ASSERT_EQ(requests.size(), 6);
    EXPECT_EQ(requests.last().requestLine, "GET /arrived HTTP/1.0");

    server.clearRequests();
    client.setUrl(url(u"/redirect/6"_s));
    received.clear();
    result = client.get(received);
    EXPECT_FALSE(result.ok);
    EXPECT_FALSE(result.error.isEmpty());
    EXPECT_EQ(result.status, 302);
    EXPECT_EQ(server.requests().size(), 6); // the sixth redirect is not followed
}

TEST_F(HttpClientTest, RedirectedPostKeepsOrDropsItsBody)
{
    struct Case
    {
        int code;
        bool staysPost;
    };
    for (const Case c : {Case{301, false}, Case{302, false}, Case{303, false}, Case{307, true}, Case{308, true}}) {
        SCOPED_TRACE(c.code);
        server.clearRequests();
        HttpClient client;
        client.setUrl(url(u"/moved/%1"_s.arg(c.code)));
        QByteArray received;
        const HttpResult result = client.post("a=1", received);
        EXPECT_TRUE(result.ok) << result.error.toStdString();
        EXPECT_EQ(received, "hello");
        const QList<RecordedRequest> requests = server.requests();
        ASSERT_EQ(requests.size(), 2);
        const RecordedRequest &second = requests[1];
        if (c.staysPost) {
            EXPECT_EQ(second.requestLine, "POST /echo HTTP/1.0");
            EXPECT_EQ(second.headerLines, requests[0].headerLines);
            EXPECT_EQ(second.body, "a=1");
        } else {
            EXPECT_EQ(second.requestLine, "GET /echo HTTP/1.0");
            EXPECT_EQ(second.headerLines.size(), requests[0].headerLines.size() - 2); // no type, no length
            for (const QByteArray &line : second.headerLines)
                EXPECT_FALSE(line.startsWith("Content-")) << line.constData();
            EXPECT_TRUE(second.body.isEmpty());
        }
    }
}

TEST_F(HttpClientTest, CertificateVerification)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString caFile = dir.filePath(u"server.pem"_s);
    QFile file(caFile);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(server.certificatePem());
    file.close();

    {
        HttpClient client(TlsOptions{true, caFile});
        client.setUrl(url(u"/echo"_s));
        QByteArray received;
        const HttpResult result = client.get(received);
        EXPECT_TRUE(result.ok) << result.error.toStdString();
        EXPECT_EQ(received, "hello");
    }
    {
        // The host name is checked too: the certificate names 127.0.0.1 and localhost only.
        HttpClient client(TlsOptions{true, caFile});
        client.setUrl(u"https://127.0.0.2:%1/echo"_s.arg(server.port()));
        QByteArray received;
        const HttpResult result = client.get(received);
        EXPECT_FALSE(result.ok);
        EXPECT_FALSE(result.error.isEmpty());
    }
    {
        HttpClient client(TlsOptions{true, {}});
        client.setUrl(url(u"/echo"_s));
        QByteArray received;
        const HttpResult result = client.get(received);
        EXPECT_FALSE(result.ok);
        EXPECT_EQ(result.failure, HttpFailure::Tls);
        EXPECT_TRUE(result.error.contains(u"certificate"_s)) << result.error.toStdString();
        EXPECT_TRUE(received.isEmpty());
    }
}

TEST_F(HttpClientTest, ReceivedHeadersStartWithTheStatusLine)
{
    HttpClient client;
    client.setUrl(url(u"/headers"_s));
    QByteArray received;
    ASSERT_TRUE(client.get(received).ok);
    EXPECT_EQ(client.receivedHeaders(), u"HTTP/1.1 200 OK\r\n"
                                        u"X-One: 1\r\n"
                                        u"Authorization: Bearer token.value\r\n"
                                        u"Content-Length: 5\r\n"
                                        u"Connection: close\r\n"_s);

    // The next request replaces them.
    client.setUrl(url(u"/status/503"_s));
    EXPECT_FALSE(client.get(received).ok);
    EXPECT_EQ(client.receivedHeaders(), u"HTTP/1.1 503 \r\nContent-Length: 11\r\nConnection: close\r\n"_s);
}

TEST_F(HttpClientTest, AbortFlagEndsAStalledRequest)
{
    std::atomic<bool> abort = false;
    std::thread setter([&] {
        while (server.requests().isEmpty())
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        abort = true;
    });
    HttpClient client;
    client.setTimeout(60); // longer than the server's stall: only the flag can end the request with this text
    client.setAbortFlag(&abort);
    client.setUrl(url(u"/stall"_s));
    QByteArray received;
    const HttpResult result = client.get(received);
    setter.join();
    EXPECT_FALSE(result.ok);
    EXPECT_EQ(result.failure, HttpFailure::Aborted);
    EXPECT_EQ(result.error, u"Request aborted"_s);

    // A flag that is already set sends nothing.
    server.clearRequests();
    client.setUrl(url(u"/echo"_s));
    EXPECT_FALSE(client.get(received).ok);
    EXPECT_TRUE(server.requests().isEmpty());
}

TEST_F(HttpClientTest, ClientsOnSeveralThreadsRunIndependently)
{
    constexpr int threads = 4;
    constexpr int requestsEach = 5;
    std::atomic<int> succeeded = 0;
    std::vector<std::thread> workers;
    for (int t = 0; t < threads; ++t) {
        workers.emplace_back([&, t] {
            HttpClient client;
            client.addHeaderLine(u"X-Thread: %1"_s.arg(t));
            for (int i = 0; i < requestsEach; ++i) {
                client.setUrl(url(i % 2 ? u"/status/500/Boom"_s : u"/echo"_s));
                QByteArray received;
                const HttpResult result = client.get(received);
                if (i % 2 ? (!result.ok && result.error == u"Boom"_s) : (result.ok && received == "hello"))
                    ++succeeded;
            }
        });
    }
    for (std::thread &w : workers)
        w.join();
    EXPECT_EQ(succeeded, threads * requestsEach);
    EXPECT_EQ(server.requests().size(), threads * requestsEach);
}

// Binds a listening socket to a free port of 127.0.0.1; the port comes back through *port.
int listenOnLoopback(quint16 *port)
{
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr *>(&address), sizeof address) != 0 || ::listen(fd, 1) != 0 ||
        ::getsockname(fd, reinterpret_cast<sockaddr *>(&address), &length) != 0)
        return -1;
    *port = ntohs(address.sin_port);
    return fd;
}

TEST(HttpClientTls, ServerOfferingOnlyTls11IsRefused)
{
    // The protocol version is settled before any certificate is needed, so this server has none.
    SSL_CTX *ctx = SSL_CTX_new(TLS_server_method());
    ASSERT_NE(ctx, nullptr);
    SSL_CTX_set_security_level(ctx, 0);
    SSL_CTX_set_min_proto_version(ctx, TLS1_VERSION);
    SSL_CTX_set_max_proto_version(ctx, TLS1_1_VERSION);
    quint16 port = 0;
    const int listener = listenOnLoopback(&port);
    ASSERT_GE(listener, 0);

    std::atomic<bool> handshakeDone = false;
    std::thread server([&] {
        pollfd waiting{listener, POLLIN, 0};
        if (::poll(&waiting, 1, 60000) != 1) // a guard against a client that never connects, not a measurement
            return;
        const int fd = ::accept(listener, nullptr, nullptr);
        SSL *ssl = SSL_new(ctx);
        SSL_set_fd(ssl, fd);
        handshakeDone = SSL_accept(ssl) == 1;
        SSL_free(ssl);
        ::close(fd);
    });

    HttpClient client;
    client.setTimeout(30);
    client.setUrl(u"https://127.0.0.1:%1/echo"_s.arg(port));
    QByteArray received;
    const HttpResult result = client.get(received);
    server.join();
    ::close(listener);
    SSL_CTX_free(ctx);

    EXPECT_FALSE(result.ok);
    EXPECT_FALSE(handshakeDone);
    EXPECT_EQ(result.failure, HttpFailure::Tls);
    EXPECT_TRUE(result.error.contains(u"protocol version"_s)) << result.error.toStdString();
}

// The environment's proxy variables, set for the length of one test and put back after it.
class ProxyEnvironment
{
public:
    ProxyEnvironment(const QByteArray &proxy, const QByteArray &noProxy)
    {
        for (const char *name : {"https_proxy", "HTTPS_PROXY", "http_proxy", "all_proxy", "ALL_PROXY"})
            set(name, proxy);
        for (const char *name : {"no_proxy", "NO_PROXY"})
            set(name, noProxy);
    }
    ~ProxyEnvironment()
    {
        for (const auto &[name, value] : m_saved) {
            if (value)
                qputenv(name, *value);
            else
                qunsetenv(name);
        }
    }

private:
    void set(const char *name, const QByteArray &value)
    {
        m_saved.append({name, qEnvironmentVariableIsSet(name) ? std::optional(qgetenv(name)) : std::nullopt});
        qputenv(name, value);
    }
    QList<std::pair<const char *, std::optional<QByteArray>>> m_saved;
};

TEST_F(HttpClientTest, ProxyOfOurOwnCarriesEveryRequestAndTheEnvironmentsIsIgnored)
{
    ConnectProxy ours;
    ConnectProxy environments;
    ours.requireCredentials("agent", "s3cr%t:pw");
    QString error;
    ASSERT_TRUE(ours.start(&error)) << error.toStdString();
    ASSERT_TRUE(environments.start(&error)) << error.toStdString();
    // Whatever the environment names, and whatever it exempts, only the configured proxy is used.
    const ProxyEnvironment environment(environments.url().toUtf8(), "127.0.0.1,localhost");
    const QString credentials = ours.url(u"agent"_s, u"s3cr%25t%3Apw"_s);

    const struct
    {
        const char *name;
        QString proxy;
        int throughOurs;
        bool ok;
    } cases[] = {
        {"no proxy: straight to the host", QString(), 0, true},
        {"with credentials", credentials, 1, true},
        {"wrong password", ours.url(u"agent"_s, u"wrong"_s), 1, false},
        {"no credentials", ours.url(), 1, false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        server.clearRequests();
        const qsizetype before = ours.requests().size();
        HttpClient client(TlsOptions(false, {}, c.proxy));
        client.setTimeout(5);
        client.setUrl(url(u"/echo"_s));
        client.setReferer(url(u"/rds/declaration"_s));
        client.addHeaderLine(u"Authorization: Bearer abc"_s);
        client.setCookie(u"session-cookie=42"_s);
        QByteArray received;
        const HttpResult result = client.post("{}", received);
        EXPECT_EQ(result.ok, c.ok) << result.error.toStdString();
        EXPECT_TRUE(environments.requests().isEmpty());
        const QList<ProxyRequest> connects = ours.requests().mid(before);
        ASSERT_EQ(connects.size(), c.throughOurs);
        if (c.throughOurs) {
            EXPECT_EQ(connects[0].target, host);
            // The request's own lines go to the host alone.
            for (const QByteArray &line : connects[0].headerLines)
                EXPECT_FALSE(line.startsWith("Referer") || line.startsWith("Authorization") || line.startsWith("Cookie"))
                    << line.toStdString();
        }
        if (!c.ok) {
            // The proxy's 407 to the tunnel is said as what it is, never as a connection that closed.
            EXPECT_EQ(connects[0].status, 407);
            EXPECT_EQ(result.failure, HttpFailure::ProxyRefused);
            EXPECT_TRUE(result.error.startsWith(u"Прокси отказал в доступе: имя пользователя или пароль"_s))
                << result.error.toStdString();
            EXPECT_TRUE(server.requests().isEmpty());
            EXPECT_FALSE(result.error.contains(u"wrong"_s)) << result.error.toStdString();
            continue;
        }
        // The host sees the same lines either way, the cookie after the extra lines.
        const RecordedRequest request = onlyRequest();
        EXPECT_EQ(request.headerLines,
                  QList<QByteArray>({"Host: " + host, "Accept: image/gif, image/x-xbitmap, image/jpeg, image/pjpeg, */*",
                                     "Referer: " + url(u"/rds/declaration"_s).toUtf8(), "User-Agent: Mozilla/4.0",
                                     "Content-Type: application/x-www-form-urlencoded", "Content-Length: 2",
                                     "Authorization: Bearer abc", "Cookie: session-cookie=42"}));
    }

    // A tunnel the proxy will not open (it opens them to loopback only) is told apart from a refusal
    // of the credentials.
    HttpClient elsewhere(TlsOptions(false, {}, credentials));
    elsewhere.setTimeout(5);
    elsewhere.setUrl(u"https://registry.invalid/echo"_s);
    QByteArray received;
    const HttpResult refused = elsewhere.get(received);
    EXPECT_EQ(refused.failure, HttpFailure::ProxyRefused);
    EXPECT_EQ(refused.error, u"Прокси отказался соединить с узлом (ответ прокси 403)"_s);
    EXPECT_EQ(ours.requests().last().target, "registry.invalid:443");
}

TEST_F(HttpClientTest, ConnectionNeverMadeIsToldApartFromAStalledAnswer)
{
    // The TLS handshake gets no answer.
    const DeadPort silent(DeadPort::Kind::Silent);
    ASSERT_TRUE(silent.isValid());
    const QString silentUrl = silent.baseUrl() + u"/echo"_s;
    ConnectProxy proxy;
    ASSERT_TRUE(proxy.start());

    const struct
    {
        const char *name;
        QString url;
        QString proxy;
        bool connectTimedOut;
    } cases[] = {
        {"host silent", silentUrl, QString(), true},
        {"host silent behind a proxy", silentUrl, proxy.url(), true},
        {"answer stalled after the request", url(u"/stall"_s), QString(), false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        HttpClient client(TlsOptions(false, {}, c.proxy));
        client.setTimeout(1);
        client.setUrl(c.url);
        QByteArray received;
        const HttpResult result = client.get(received);
        EXPECT_FALSE(result.ok);
        EXPECT_EQ(result.error, u"Request aborted on timeout"_s);
        EXPECT_EQ(result.status, 404);
        EXPECT_EQ(result.connectTimedOut, c.connectTimedOut);
    }
}

TEST(HttpHeaders, ValuesByName)
{
    const QString headers = u"HTTP/1.1 429 Too Many Requests\r\nretry-after:  30 \r\nSet-Cookie: a=1\r\n"
                            u"Set-Cookie: b=2\r\n"_s;
    EXPECT_EQ(headerValue(headers, u"Retry-After"), u"30"_s);
    EXPECT_EQ(headerValues(headers, u"set-cookie"), QStringList({u"a=1"_s, u"b=2"_s}));
    EXPECT_EQ(headerValue(headers, u"Location"), std::nullopt);
}

// The proxy's password shows in no text, whatever characters it holds: the setting is read by
// libcurl's own parser, so what is hidden is what libcurl would send. A setting libcurl cannot read
// (a raw "/" or "@" in the password) shows none of its text; libcurl quotes it whole in its
// failure, and the rest of that text stays as libcurl wrote it.
TEST(HttpProxyPassword, ShowsNowhereWhateverItHolds)
{
    const QString unreadable = u"*** (адрес прокси не разобран)"_s;
    const struct
    {
        const char *proxy;
        QString masked;
        QList<QByteArray> secrets; // as written and as sent
        const char *failureHolds;  // a part of libcurl's own text that must survive the masking
    } cases[] = {
        {"http://user:p%40ss@127.0.0.1:1", u"http://user:***@127.0.0.1:1"_s, {"p%40ss", "p@ss"}, "port 1"},
        {"http://user:p%2Fss@127.0.0.1:1", u"http://user:***@127.0.0.1:1"_s, {"p%2Fss", "p/ss"}, "port 1"},
        {"http://user:p@ss@127.0.0.1:1", unreadable, {"p@ss"}, "Unsupported proxy syntax"},
        {"http://user:pa/ss@127.0.0.1:1", unreadable, {"pa/ss"}, "Unsupported proxy syntax"},
        {"http://user:with:colons@127.0.0.1:1", u"http://user:***@127.0.0.1:1"_s, {"with:colons"}, "port 1"},
        {"socks5h://user:s0cks@127.0.0.1:1", u"socks5h://user:***@127.0.0.1:1"_s, {"s0cks"}, "127.0.0.1"},
        {"user:bare@127.0.0.1:1", u"http://user:***@127.0.0.1:1"_s, {"bare"}, "port 1"},
        {"gopher://agent:topsecret@127.0.0.1:1", u"gopher://agent:***@127.0.0.1:1"_s, {"topsecret"},
         "Unsupported proxy scheme"},
        {"http://127.0.0.1:1", u"http://127.0.0.1:1"_s, {}, "port 1"},
        {"socks5h://user@127.0.0.1:1", u"socks5h://user@127.0.0.1:1"_s, {}, "127.0.0.1"},
        {"garbage ::: @@ secret", unreadable, {"secret"}, "Unsupported proxy syntax"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.proxy);
        const QString proxy = QString::fromUtf8(c.proxy);
        EXPECT_EQ(maskedProxy(proxy), c.masked);

        // Nothing listens there: the request fails at the proxy, or before it when libcurl cannot
        // read the setting.
        HttpClient client(TlsOptions(false, {}, proxy));
        client.setTimeout(5);
        client.setUrl(u"https://127.0.0.1:2/echo"_s);
        QByteArray received;
        const HttpResult result = client.get(received);
        EXPECT_FALSE(result.ok);
        EXPECT_TRUE(result.error.contains(QString::fromUtf8(c.failureHolds))) << result.error.toStdString();
        for (const QByteArray &secret : c.secrets)
            EXPECT_FALSE(result.error.contains(QString::fromUtf8(secret))) << result.error.toStdString();
    }
    EXPECT_EQ(maskedProxy(QString()), QString());
}

TEST(HttpClientWait, ProcessPendingEventsEndsEarlyWhenAsked)
{
    int polls = 0;
    // Would wait ten minutes; the stop condition ends it on its third poll.
    HttpClient::processPendingEvents(600000, [&polls] { return ++polls >= 3; });
    EXPECT_EQ(polls, 3);
}

} // namespace
