/*
 * Holds the hand-written JSON output to the exact text Qt produces for the same data. Numbers,
 * strings and variants go through one comparison helper, which takes a pair of functions: one
 * writes a value with InteropJsonWriter, the other builds the QJsonValue that serves as reference.
 * Renderers are compared separately, as text written directly against their JSON document
 * serialised afterwards. Equality is byte for byte in effect, so number formatting, escaping,
 * separators and key order all matter.
 */
#include "viewer/interop/InteropJsonWriter.h"

#include "GeneratedRenderers.h"
#include "viewer/interop/InteropJson.h"
#include "viewer/interop/InteropRendererJson.h"

#include <QDate>
#include <QDateTime>
#include <QJsonArray>
#include <QJsonDocument>
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <functional>
#include <limits>
#include <memory>
#include <random>
#include <vector>

namespace {

using Quillmere::Core::Symbology::GisSymbolRenderer;
using Quillmere::Tests::Viewer::Interop::generatedDoubles;
using Quillmere::Tests::Viewer::Interop::GeneratedRenderers;
using Quillmere::Tests::Viewer::Interop::generatedStrings;
using Quillmere::Viewer::Interop::InteropJson;
using Quillmere::Viewer::Interop::InteropJsonWriter;
using Quillmere::Viewer::Interop::InteropRendererJson;

constexpr double inf = std::numeric_limits<double>::infinity();
constexpr double nan = std::numeric_limits<double>::quiet_NaN();

QString qtText(const QJsonArray& array)
{
    return InteropJson::toText(array);
}

// Writes each value as an element of one array, through the writer and
// through Qt, and names the first element the two write differently.
template <typename Value>
void expectSameArrays(const std::vector<Value>& values,
    const std::function<void(InteropJsonWriter&, const Value&)>& write,
    const std::function<QJsonValue(const Value&)>& toJson)
{
    // The values share one writer first, so the commas between elements are tested along with the
    // values, and a matching run needs only one comparison.
    InteropJsonWriter writer;
    QJsonArray array;
    writer.beginArray();
    for (const Value& value : values) {
        write(writer, value);
        array.append(toJson(value));
    }
    writer.endArray();
    if (writer.take() == qtText(array))
        return;
    // Reached only after a mismatch. Each value gets a fresh writer, so nothing carries over from
    // the element before it.
    for (const Value& value : values) {
        InteropJsonWriter one;
        write(one, value);
        // A Qt JSON document holds an array or an object, not a bare value, so the value is
        // wrapped in an array and the brackets are cut off again: "[5]" has 3 characters, and
        // mid(1, 1) leaves "5".
        const QString expected = qtText(QJsonArray { toJson(value) });
        const QString written = one.take();
        ASSERT_EQ(written, expected.mid(1, expected.size() - 2))
            << "element " << &value - values.data() << ": " << written.toStdString() << " against Qt's "
            << expected.toStdString();
    }
    // Every value matches on its own, so the difference comes from writing them in sequence, such
    // as a separator.
    FAIL() << "the arrays differ but no element does";
}

TEST(InteropJsonWriterTest, NumbersAreWrittenAsQtWritesThem)
{
    expectSameArrays<double>(
        generatedDoubles(), [](InteropJsonWriter& w, const double& v) { w.number(v); },
        [](const double& v) { return QJsonValue(v); });
    // The extremes and 2^53 + 1 would lose digits if an integer passed through a double on its way
    // to text.
    const std::vector<qint64> integers { 0, -1, 215, std::numeric_limits<qint64>::min(),
        std::numeric_limits<qint64>::max(), 9007199254740993LL, std::numeric_limits<int>::min() };
    expectSameArrays<qint64>(
        integers, [](InteropJsonWriter& w, const qint64& v) { w.integer(v); },
        [](const qint64& v) { return QJsonValue(v); });
}

TEST(InteropJsonWriterTest, StringsAndValuesAreWrittenAsQtWritesThem)
{
    expectSameArrays<QString>(
        generatedStrings(), [](InteropJsonWriter& w, const QString& v) { w.string(v); },
        [](const QString& v) { return QJsonValue(v); });

    // Includes unsigned values beyond the signed range of their size, a negative zero, null in
    // several forms, and a map given out of key order.
    const std::vector<QVariant> values { QVariant(), QVariant(true), QVariant(false), QVariant(0),
        QVariant(-7), QVariant(4000000000u), QVariant(9007199254740993LL),
        QVariant(std::numeric_limits<qlonglong>::min()), QVariant(std::numeric_limits<qulonglong>::max()),
        QVariant(2.5), QVariant(-0.0), QVariant(1e300), QVariant(nan), QVariant(-inf), QVariant(0.9f),
        QVariant(std::numeric_limits<float>::infinity()), QVariant(QStringLiteral("t\"ext\n")),
        QVariant(QString()), QVariant(QVariantList { 1, nan, QStringLiteral("x") }),
        QVariant(QVariantMap { { QStringLiteral("b"), 1 }, { QStringLiteral("a"), QVariantList {} } }),
        QVariant(QDate(2026, 12, 15)), QVariant(QDateTime(QDate(2026, 1, 2), QTime(3, 4, 5), Qt::UTC)),
        QVariant(QByteArray("bytes")), QVariant(QChar(u'q')), QVariant::fromValue(nullptr),
        QVariant(QStringList { QStringLiteral("s") }) };
    // Qt's own conversion, except that doubles and floats are numbers (a
    // non-finite one null).
    expectSameArrays<QVariant>(
        values, [](InteropJsonWriter& w, const QVariant& v) { w.variant(v); },
        [](const QVariant& v) {
            // Only the outermost type is examined, so the NaN inside the list goes through Qt's
            // own conversion. A float is widened first: 0.9f becomes roughly 0.89999998, and those
            // are the digits the writer has to match.
            const int type = v.typeId();
            return type == QMetaType::Double || type == QMetaType::Float ? QJsonValue(v.toDouble())
                                                                         : QJsonValue::fromVariant(v);
        });
}

TEST(InteropJsonWriterTest, RenderersAreWrittenAsTheirDocumentsSerialise)
{
    // One generator serves the whole loop, so each turn continues its sequence; the index in the
    // failure message tells how far it had got.
    GeneratedRenderers renderers;
    for (int i = 0; i < 600; ++i) {
        const std::unique_ptr<GisSymbolRenderer> renderer = renderers.next();
        // Both texts come from the same renderer object, so a difference lies in how it is written
        // and not in the generated data.
        const QString written = InteropRendererJson::symbolRendererToText(*renderer);
        const QString expected = InteropJson::toText(InteropRendererJson::symbolRendererToJson(*renderer));
        ASSERT_EQ(written, expected) << "renderer " << i << " of type " << renderer->type() << ":\n"
                                     << written.toStdString() << "\nagainst Qt's\n"
                                     << expected.toStdString();
    }
}

} // namespace
