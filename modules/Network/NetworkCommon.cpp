/*
 * Helpers shared by the network code: a libcurl handle is set to HTTPS only with certificate
 * checks, URLs are cut down for logs, urlencoded and multipart bodies are built from a juce::URL's
 * parameters, and libcurl results and error text become short words for users. No state is kept
 * between calls. describeTransferFailure's words ("HTTP 404", "empty answer") are what
 * failureAdvice searches for, so a change of wording in one needs the same change in the other.
 * applyTlsSettings has to run on each easy handle before its transfer is performed.
 */
#include "NetworkCommon.h"

#include <system_error>

namespace Tamsor
{
    // Each option is set in turn and the first code other than CURLE_OK is returned at once, so a
    // non-zero result leaves every later option unset.
    int applyTlsSettings (CURL* easy)
    {
        // Only TLS carries anything, redirects included: the files and the
        // setup have no signature, so TLS is all that keeps their bytes honest.
        if (auto rc = curl_easy_setopt (easy, CURLOPT_PROTOCOLS_STR, "https"); rc != CURLE_OK)
            return (int) rc;
        if (auto rc = curl_easy_setopt (easy, CURLOPT_REDIR_PROTOCOLS_STR, "https"); rc != CURLE_OK)
            return (int) rc;
        if (auto rc = curl_easy_setopt (easy, CURLOPT_SSL_VERIFYPEER, 1L); rc != CURLE_OK)
            return (int) rc;
        // 2L has libcurl check that the certificate names the host being contacted; 1L on
        // VERIFYPEER makes the certificate chain itself be checked.
        if (auto rc = curl_easy_setopt (easy, CURLOPT_SSL_VERIFYHOST, 2L); rc != CURLE_OK)
            return (int) rc;

        // An empty result means the variable is absent or empty, and libcurl then keeps its
        // default CA store.
        const auto caFile = juce::SystemStats::getEnvironmentVariable ("HALVANE_CA_FILE", {});

        if (caFile.isNotEmpty())
            if (auto rc = curl_easy_setopt (easy, CURLOPT_CAINFO, caFile.toRawUTF8()); rc != CURLE_OK)
                return (int) rc;

        return 0;
    }

    bool isHttpsAddress (const juce::String& address)
    {
        return address.trimStart().startsWithIgnoreCase ("https://");
    }

    namespace
    {
        /** Tokens, signatures and ids look like long runs of letters and digits
            (hex, Base64url); file names have dots and are rarely that random. */
        bool isGeneratedSegment (const juce::String& segment)
        {
            // Any segment of 40 characters or more counts as generated whatever it holds; one
            // under 16 never does.
            if (segment.length() >= 40)
                return true;
            if (segment.length() < 16)
                return false;

            bool hasDigit = false, hasLetter = false;

            // Any character other than a digit, an ASCII letter, '_', '-', '=' or '%' (a dot, say)
            // marks a readable name and ends the check with false.
            for (auto c : segment)
            {
                if (juce::CharacterFunctions::isDigit (c))
                    hasDigit = true;
                else if (juce::CharacterFunctions::isLetter (c) && c < 128)
                    hasLetter = true;
                else if (c != '_' && c != '-' && c != '=' && c != '%')
                    return false;
            }

            // Both kinds are needed: a 16 to 39 character run of letters only, or of digits only,
            // is kept. E.g. "a3f9c2e1b7d04f6a" (16 characters, mixed) is generated;
            // "installer_v2.zip" is not, for its dot.
            return hasDigit && hasLetter;
        }
    }

    juce::String urlForLog (const juce::String& text)
    {
        auto rest = text.upToFirstOccurrenceOf ("?", false, false).upToFirstOccurrenceOf ("#", false, false);
        juce::String scheme;

        if (rest.contains ("://"))
        {
            // The scheme keeps its "://" so the pieces can be joined back by plain concatenation.
            scheme = rest.upToFirstOccurrenceOf ("://", true, false);
            rest = rest.fromFirstOccurrenceOf ("://", false, false);
        }

        // Without a "/" after the host, the whole rest is the authority and path is empty.
        auto authority = rest.upToFirstOccurrenceOf ("/", false, false);
        auto path = rest.substring (authority.length());

        // Only what follows the last '@' is kept, so user info is dropped even when it has an '@'
        // of its own.
        if (authority.containsChar ('@'))
            authority = authority.fromLastOccurrenceOf ("@", false, false);

        juce::String kept;
        auto segments = juce::StringArray::fromTokens (path, "/", {});

        for (int i = 1; i < segments.size(); ++i)  // segments[0] is before the leading "/"
        {
            // Everything from the first generated segment on becomes one marker: "/dl/<40 hex
            // characters>/file.zip" logs as "/dl/<redacted>".
            if (isGeneratedSegment (segments[i]))
                return scheme + authority + kept + "/<redacted>";

            kept << "/" << segments[i];
        }

        // With no path at all the result is scheme and host alone; otherwise the segments that
        // were kept follow them.
        return scheme + authority + (path.isEmpty() ? juce::String() : kept);
    }

    juce::String urlForLog (const juce::URL& url)
    {
        // toString (false) leaves the URL's parameters out, so they never reach the log text.
        return urlForLog (url.toString (false));
    }

    juce::MemoryBlock buildUrlEncodedBody (const juce::URL& url)
    {
        juce::MemoryOutputStream out;
        const auto& names = url.getParameterNames();
        const auto& values = url.getParameterValues();

        // juce::URL keeps names and values as parallel arrays, so index i pairs them.
        for (int i = 0; i < names.size(); ++i)
        {
            if (i > 0)
                out << "&";

            // Escaping as a parameter keeps an '&' or '=' inside a name or value from splitting
            // the pair: "a&b" goes out as "a%26b".
            out << juce::URL::addEscapeChars (names[i], true);

            if (values[i].isNotEmpty())
                out << "=" << juce::URL::addEscapeChars (values[i], true);
        }

        // Post data already on the URL is appended as raw bytes directly after the last pair.
        out << url.getPostDataAsMemoryBlock();
        return out.getMemoryBlock();
    }

    namespace
    {
        /** Names and file names sit inside a quoted header value: quotes and
            line breaks there would end it early, so they are percent-encoded. */
        juce::String quotedFormValue (const juce::String& s)
        {
            // Only the double quote, CR and LF are replaced: a"b.txt becomes a%22b.txt; every
            // other character goes out as it is.
            return s.replace ("\"", "%22").replace ("\r", "%0D").replace ("\n", "%0A");
        }
    }

    bool buildMultipartBody (const juce::URL& url, const std::vector<FormUpload>& uploads,
                             const juce::String& boundary, juce::MemoryBlock& body)
    {
        juce::MemoryOutputStream out;
        const auto& names = url.getParameterNames();
        const auto& values = url.getParameterValues();

        // The body opens with the first delimiter; each part starts with CRLF and ends with the
        // next "--boundary", so parts can simply be appended.
        out << "--" << boundary;

        // Values are written unescaped as the part's content; only the names inside the header
        // line are encoded.
        for (int i = 0; i < names.size(); ++i)
            out << "\r\nContent-Disposition: form-data; name=\"" << quotedFormValue (names[i])
                << "\"\r\n\r\n" << values[i] << "\r\n--" << boundary;

        for (const auto& upload : uploads)
        {
            out << "\r\nContent-Disposition: form-data; name=\"" << quotedFormValue (upload.parameterName)
                << "\"; filename=\"" << quotedFormValue (upload.fileName) << "\"\r\n";

            if (upload.mimeType.isNotEmpty())
                out << "Content-Type: " << upload.mimeType.removeCharacters ("\r\n") << "\r\n";

            out << "Content-Transfer-Encoding: binary\r\n\r\n";

            // A default juce::File selects the bytes in data; any other file is read whole here,
            // when the body is built.
            if (upload.file != juce::File())
            {
                juce::MemoryBlock content;

                // A missing or unreadable file fails the whole build, and body is left untouched
                // because it is only assigned at the end.
                if (! upload.file.existsAsFile() || ! upload.file.loadFileAsData (content))
                    return false;

                out << content;
            }
            else
            {
                out << upload.data;
            }

            out << "\r\n--" << boundary;
        }

        // The "--" after the last delimiter closes the body as "--boundary--\r\n".
        out << "--\r\n";
        body = out.getMemoryBlock();
        return true;
    }

    juce::String makeMultipartBoundary()
    {
        juce::Random random;
        // Sixteen dashes, then two random 64-bit values in hex.
        return "----------------" + juce::String::toHexString (random.nextInt64())
                                  + juce::String::toHexString (random.nextInt64());
    }
}

namespace Tamsor
{
    // curlCode is judged first; only CURLE_OK breaks out to the checks after the switch, which
    // judge the HTTP answer itself.
    juce::String describeTransferFailure (int curlCode, int osError, int httpCode,
                                          juce::int64 received, juce::int64 expected)
    {
        // The total is named only when the server announced a length; an expected of 0 or -1 gives
        // the shorter form.
        const auto cutOff = [&]
        {
            return expected > 0 ? "cut off after " + juce::String (received) + " of " + juce::String (expected) + " bytes"
                                : "cut off after " + juce::String (received) + " bytes";
        };

        switch (curlCode)
        {
            case CURLE_OK:
                break;

            case CURLE_COULDNT_CONNECT:
                // The system error number tells a refusal apart from every other connect failure,
                // which all read "could not connect".
                if (osError == (int) std::errc::connection_refused)
                    return "connection refused";
                return "could not connect";

            case CURLE_COULDNT_RESOLVE_HOST:
            case CURLE_COULDNT_RESOLVE_PROXY:
                return "server name not found";

            case CURLE_OPERATION_TIMEDOUT:
                // No status and no bytes means the time ran out before any answer; otherwise the
                // transfer stalled midway, e.g. "timed out (stalled) after 4096 bytes".
                if (httpCode == 0 && received == 0)
                    return "timed out waiting for an answer";
                return "timed out (stalled) after " + juce::String (received) + " bytes";

            case CURLE_PARTIAL_FILE:
            case CURLE_RECV_ERROR:
            case CURLE_HTTP2:
            case CURLE_HTTP2_STREAM:
            case CURLE_SEND_ERROR:
            case CURLE_GOT_NOTHING:
                // These codes mean the connection broke: a status of 0 says it broke before the
                // headers, any status that it broke inside the body.
                if (httpCode == 0)
                    return "connection lost before an answer";
                return cutOff();

            case CURLE_WRITE_ERROR:
                return "could not be written here";

            case CURLE_ABORTED_BY_CALLBACK:
                return "stopped";

            default:
                // Codes not listed: without a status nothing came back, with 200 the body was cut,
                // and any other status is reported as that status.
                if (httpCode == 0)
                    return "no answer";
                return httpCode == 200 ? cutOff() : "HTTP " + juce::String (httpCode);
        }

        // The transfer itself went well. A status other than 200 wins over the body checks, so a
        // 404 with an empty body reads "HTTP 404".
        if (httpCode == 0)
            return "no answer";
        if (httpCode != 200)
            return "HTTP " + juce::String (httpCode);
        if (received == 0)
            return "empty answer";
        // With an announced length, fewer bytes is a cut-off, e.g. 1200 of 5000; with expected -1
        // any non-empty body counts as whole, and the empty string means nothing failed.
        if (expected >= 0 && received < expected)
            return cutOff();
        return {};
    }

    juce::String failureAdvice (const juce::String& whatHappened, const juce::String& connectionAdvice)
    {
        // "HTTP 503", or "HTTP 500: <libcurl's text>": an answer with an error status.
        for (int at = whatHappened.indexOf ("HTTP "); at >= 0; at = whatHappened.indexOf (at + 1, "HTTP "))
        {
            // Each "HTTP " occurrence is tried in turn, and the text right after it must begin
            // with a digit; "HTTP/1.1" has no blank and never matches.
            const auto rest = whatHappened.substring (at + 5);
            if (juce::CharacterFunctions::isDigit (rest[0]))
            {
                const auto status = rest.getIntValue();
                // Only 300 to 599 is the server's failure: an "HTTP 200" inside the text, or a
                // number out of range, moves the search on to the next occurrence.
                if (status >= 300 && status <= 599)
                    return "The server answered HTTP " + juce::String (status) + ". Try again later.";
            }
        }

        // A whole answer that is not what was asked for: an error page, a
        // proxy's or a portal's page, broken JSON.
        for (auto unreadable : { "answer could not be read", "reply could not be read", "answer is no ", "empty answer" })
            if (whatHappened.containsIgnoreCase (unreadable))
                return "The server sent an answer that this program cannot read. Try again later.";

        // Neither pattern matched: the failure is the connection's, and the caller's own advice is
        // returned.
        return connectionAdvice;
    }

    bool isReplyTooLarge (const juce::String& libcurlText)
    {
        // A case-insensitive prefix match, so the size numbers after the text do not matter.
        return libcurlText.startsWithIgnoreCase ("Too large response headers");
    }

    juce::String plainTransferError (const juce::String& libcurlText)
    {
        // Any other text, the empty one included, passes through unchanged.
        if (! isReplyTooLarge (libcurlText))
            return libcurlText;

        // "Too large response headers: <size> > <limit>"
        const auto limit = libcurlText.fromLastOccurrenceOf (">", false, false).trim().getLargeIntValue();
        // The limit is the number after the last '>': for "Too large response headers: 307244 >
        // 307200" it is 307200, shown as 300 KB by integer division by 1024. A limit that does not
        // parse gives 0, and the bracketed part is left out.
        return "the server's reply was too large to read"
             + (limit > 0 ? " (its headers go beyond the " + juce::String (limit / 1024) + " KB a reply may have)" : juce::String());
    }
}
