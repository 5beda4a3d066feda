#pragma once

#include <juce_core/juce_core.h>

#include <vector>

#include <curl/curl.h>

namespace Tamsor
{
    /** HTTPS only (also for redirects), peer and host verification on, and
        the extra CA file named by the setting HALVANE_CA_FILE (when set) as
        libcurl's CA file. Verification is never turned off. Returns libcurl's
        first refusal, or 0. */
    int applyTlsSettings (CURL* easyHandle);

    /** True for an "https://" address (any letter case), the only kind the
        program fetches files, installers and its setup from. */
    bool isHttpsAddress (const juce::String& address);

    /** A URL as it may appear in a log line: scheme, host, port and path
        without user info, query or anchor; the path ends before its first
        generated segment (a token or signature), which shows as "/<redacted>". */
    juce::String urlForLog (const juce::URL& url);
    juce::String urlForLog (const juce::String& urlText);

    /** One file part of a multipart/form-data body. The bytes come from data
        when file is the empty juce::File, else from the file when the body is built. */
    struct FormUpload
    {
        juce::String parameterName;
        juce::String fileName;
        juce::String mimeType;
        juce::File file;
        juce::MemoryBlock data;
    };

    /** application/x-www-form-urlencoded: the URL's parameters (names and
        values escaped, "name" alone for an empty value, joined by "&")
        followed by its post data. */
    juce::MemoryBlock buildUrlEncodedBody (const juce::URL& url);

    /** multipart/form-data: one part per URL parameter, then one per upload,
        with the given boundary. Returns false when an upload's file cannot be read. */
    bool buildMultipartBody (const juce::URL& url, const std::vector<FormUpload>& uploads,
                             const juce::String& boundary, juce::MemoryBlock& body);

    /** A boundary that does not occur in ordinary data: 32 random hex digits after dashes. */
    juce::String makeMultipartBoundary();
}

namespace Tamsor
{
    /** What became of a transfer that did not end with a whole HTTP 200
        answer, in words for a log line or an error box: "connection refused",
        "timed out", "cut off after 1200 of 5000 bytes", "no answer",
        "HTTP 404"... curlCode is libcurl's result (0 when the transfer
        itself went well), osError the system's error number behind it (0
        when none), httpCode the status (0 without an answer), received the
        body bytes that came and expected the announced length (-1 unknown). */
    juce::String describeTransferFailure (int curlCode, int osError, int httpCode,
                                          juce::int64 received, juce::int64 expected);

    /** What the user can do after a request to the product server failed,
        from what happened (describeTransferFailure's words, alone or in front
        of more). The server answered, but with an error status ("HTTP 500"),
        or with something that is no reply of its own ("the server's answer
        could not be read", an HTML page): the server failed, and the text
        says so ("The server answered HTTP 500. Try again later."). Anything
        else (no answer, refused, timed out, cut off) is the connection's, and
        connectionAdvice is returned. */
    juce::String failureAdvice (const juce::String& whatHappened, const juce::String& connectionAdvice);

    /** The failure (see describeTransferFailure) of a request whose reply
        libcurl refused to read because its headers were too large. */
    inline constexpr const char* replyTooLargeFailure = "reply too large to read";

    /** libcurl's error text in words a user can act on where libcurl's own
        are raw ("Too large response headers: 307244 > 307200" becomes "the
        server's reply was too large to read ..."); any other text as it is. */
    juce::String plainTransferError (const juce::String& libcurlText);

    /** True for libcurl's error text of a reply whose headers were too large. */
    bool isReplyTooLarge (const juce::String& libcurlText);
}
