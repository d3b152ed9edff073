#pragma once
// Where the program talks to: the registry and the Bot API. Read from the [Network] section of
// settings.ini (never rewritten by the program); the defaults are the public services.

#include "httpclient.h"

#include <QString>

// How long the program waits on the registry and the Bot API. The defaults are the ones it runs
// with; only tests shorten them.
struct NetworkTimings
{
    int registryInactivitySeconds = 120; // a registry request that exchanges no data this long is aborted
    int botApiInactivitySeconds = 30;    // the same for the notice
    int attemptDeadlineMs = kDefaultOverallTimeoutMs; // the longest one attempt may take, whatever trickles in
};

struct NetworkConfig
{
    QString registryUrl = QStringLiteral("https://pub.fsa.gov.ru"); // scheme, host and port; no trailing slash
    QString botApiUrl = QStringLiteral("https://api.telegram.org");
    // Empty: the registry's certificate is not verified (the registry's own habit, kept by default);
    // "system": verified against the system's trust store; anything else: a PEM file to trust.
    QString registryCaFile;
    QString botApiCaFile;    // empty or "system": verified against the system trust store
    QString loginUser = QStringLiteral("anonymous");
    QString loginPassword = QStringLiteral("vbnuwe3KTD58Ra");
    // The user wrote LoginPassword into settings.ini: a refused login then never falls back to the
    // other anonymous password, which would not be theirs.
    bool loginPasswordSet = false;
    // Every registry and Bot API request goes through it, in libcurl's syntax
    // ("http://user:password@host:port", "socks5h://host:port"); empty: straight to the host, whatever
    // the environment's proxy variables say.
    QString proxy;

    NetworkTimings timings;

    TlsOptions registryTls() const
    {
        return {!registryCaFile.isEmpty(), namesSystemTrustStore(registryCaFile) ? QString() : registryCaFile, proxy};
    }
    TlsOptions botApiTls() const { return {true, namesSystemTrustStore(botApiCaFile) ? QString() : botApiCaFile, proxy}; }

    // The word that stands for the system's trust store in place of a certificate file.
    static bool namesSystemTrustStore(const QString &caFile)
    {
        return caFile.compare(QLatin1String("system"), Qt::CaseInsensitive) == 0;
    }
};
