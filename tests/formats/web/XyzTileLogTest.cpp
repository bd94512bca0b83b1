/*
 * Pins down the text that tile log entries are made of. One test runs redactUrlSecrets over a
 * table of URLs and error sentences, the other checks the fields and value texts built for a tile.
 * The two meet in tileFields, whose url field must come out already redacted.
 */
#include "formats/web/XyzTileLog.h"
#include "tests/formats/web/TileTestSupport.h"

#include <gtest/gtest.h>

using namespace Quillmere::Formats::Raster::Xyz;

TEST(XyzTileLog, SecretsInUrlsAreRedacted)
{
    // A secret's value ends at the next &, # or space, while its name keeps its spelling. In
    // key=a%26b==&y=2 the escaped ampersand and both equals signs belong to the value, so only
    // &y=2 survives. An empty value stays empty, and key=c in a path is no parameter.
    const struct
    {
        const char* text;
        const char* redacted;
    } rows[] = {
        { "http://h/{z}/{x}/{y}.png?key=SECRET&lang=en", "http://h/{z}/{x}/{y}.png?key=REDACTED&lang=en" },
        { "https://h/t?apikey=A&token=B&access_token=C&signature=D",
            "https://h/t?apikey=REDACTED&token=REDACTED&access_token=REDACTED&signature=REDACTED" },
        { "https://h/t?KEY=a&Api_Key=b&X-Amz-Signature=c&X-Amz-Credential=d&sig=e",
            "https://h/t?KEY=REDACTED&Api_Key=REDACTED&X-Amz-Signature=REDACTED&X-Amz-Credential=REDACTED&sig=REDACTED" },
        // Only whole parameter names count.
        { "https://h/t?monkey=1&keyboard=2&key_id=3&tokens=4", "https://h/t?monkey=1&keyboard=2&key_id=3&tokens=4" },
        { "https://h/t?x=1;token=abc#part", "https://h/t?x=1;token=REDACTED#part" },
        { "https://h/t?key=a%26b==&y=2", "https://h/t?key=REDACTED&y=2" },
        { "https://h/t?key=", "https://h/t?key=" },
        { "https://h/a=b/key=c", "https://h/a=b/key=c" },
        { "https://user:pass@h:8080/t?x=1", "https://user:REDACTED@h:8080/t?x=1" },
        { "https://user@h/t", "https://user@h/t" },
        // Network error texts quote the URL inside a sentence.
        { "Error transferring https://h/t?api_key=zzz - server replied: Not Found",
            "Error transferring https://h/t?api_key=REDACTED - server replied: Not Found" },
        { "from http://a/?token=1 to http://u:p@b/?key=2 failed",
            "from http://a/?token=REDACTED to http://u:REDACTED@b/?key=REDACTED failed" },
        { "", "" },
    };
    for (const auto& row : rows)
        EXPECT_EQ(redactUrlSecrets(QString::fromUtf8(row.text)), QString::fromUtf8(row.redacted)) << row.text;
}

TEST(XyzTileLog, TileFieldsAndTexts)
{
    // Joined in list order, so the comparisons below fix the order of the fields too.
    const auto keys = [](const QList<Quillmere::Core::Common::LogField>& fields) {
        QStringList names;
        for (const auto& field : fields)
            names.append(field.key + u'=' + field.value);
        return names.join(u';');
    };
    // An empty URL or cache path leaves its field out instead of logging it without a value.
    EXPECT_EQ(keys(tileFields(3, 4, 5, {}, {})), QStringLiteral("z=3;x=4;y=5"));
    EXPECT_EQ(keys(tileFields(3, 4, 5, QStringLiteral("http://h/?token=t"), QStringLiteral("/c/256/3/4/5.tile"))),
        QStringLiteral("z=3;x=4;y=5;url=http://h/?token=REDACTED;cachePath=/c/256/3/4/5.tile"));
    EXPECT_EQ(boolText(true), QStringLiteral("1"));
    EXPECT_EQ(boolText(false), QStringLiteral("0"));
    EXPECT_EQ(networkErrorText(QNetworkReply::NoError), QStringLiteral("0"));
    // The number is Qt's enum value, not the HTTP status 404.
    EXPECT_EQ(networkErrorText(QNetworkReply::ContentNotFoundError), QStringLiteral("203"));
    EXPECT_EQ(XyzTileLogChannel, QStringLiteral("xyz.tile"));
}
