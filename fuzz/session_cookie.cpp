// The session token in an answer's "Set-Cookie" headers.

#include "FuzzSupport.h"

#include "api/APIClient.h"
#include "api/APITransport.h"
#include "api/AccountClient.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    fuzz::ensureApplication();
    const QByteArray bytes(reinterpret_cast<const char *>(data), qsizetype(size));
    // The headers of an answer: one "Set-Cookie" per line of the input, joined the
    // way the replies join them, as well as the input read as one header value.
    APITransport::Answer answer;
    answer.headers.append({"Set-Cookie", bytes});
    const auto token = AccountClient::sessionToken(answer);
    const auto direct = AccountClient::sessionTokenFromCookieHeader(QString::fromUtf8(bytes));
    for (const auto &found : {token, direct}) {
        if (!found)
            continue;
        // A token goes inside one header line: nothing in it may end or split that line.
        FUZZ_CHECK(APITransport::isUsableToken(*found));
        FUZZ_CHECK(!found->contains(QLatin1Char('\n')) && !found->contains(QLatin1Char('\r')));
        for (const QChar c : *found)
            FUZZ_CHECK(c.category() != QChar::Other_Control && !c.isSpace());
    }
    return 0;
}
