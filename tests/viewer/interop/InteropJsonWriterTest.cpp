#include "viewer/interop/InteropJsonWriter.h"

#include "core/symbology/GisCategorizedSymbolRenderer.h"
#include "core/symbology/GisGraduatedSymbolRenderer.h"
#include "core/symbology/GisRuleBasedSymbolRenderer.h"
#include "core/symbology/GisSimpleSymbolRenderer.h"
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

using Quillmere::Core::Layers::GisLayerStyle;
using Quillmere::Core::Layers::LabelPlacementMode;
using Quillmere::Core::Symbology::GisCategorizedSymbolRenderer;
using Quillmere::Core::Symbology::GisGraduatedClassificationMode;
using Quillmere::Core::Symbology::GisGraduatedSymbolRenderer;
using Quillmere::Core::Symbology::GisRuleBasedSymbolRenderer;
using Quillmere::Core::Symbology::GisSimpleSymbolRenderer;
using Quillmere::Core::Symbology::GisSymbolRenderer;
using Quillmere::Core::Symbology::GisSymbolRuleOperator;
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
    for (const Value& value : values) {
        InteropJsonWriter one;
        write(one, value);
        const QString expected = qtText(QJsonArray { toJson(value) });
        const QString written = one.take();
        ASSERT_EQ(written, expected.mid(1, expected.size() - 2))
            << "element " << &value - values.data() << ": " << written.toStdString() << " against Qt's "
            << expected.toStdString();
    }
    FAIL() << "the arrays differ but no element does";
}

std::vector<double> generatedDoubles()
{
    std::vector<double> values { 0.0, -0.0, 1.0, -1.0, 0.5, 0.1, 0.30000000000000004, 1e-4, 1e-3, 1.5e-4,
        0.0001234, 1e-5, 1e-7, 100000.5, 123456.789, 1e15, 1e16, 1e17, 1e20, 1e21, 1e22, 1e100,
        9007199254740992.0, -9007199254740992.0, 9007199254740994.0, 9007199254740993.0, 4503599627370497.5,
        9.2233720368547758e18, -9.2233720368547758e18, 1.8446744073709552e19,
        std::numeric_limits<double>::max(), std::numeric_limits<double>::lowest(),
        std::numeric_limits<double>::min(), std::numeric_limits<double>::denorm_min(),
        static_cast<double>(std::numeric_limits<float>::max()), static_cast<double>(0.9f),
        static_cast<double>(1e-40f), inf, -inf, nan, -nan };
    std::mt19937_64 random(20261215);
    for (int i = 0; i < 40000; ++i) {
        values.push_back(std::bit_cast<double>(random()));
        values.push_back(static_cast<double>(std::bit_cast<float>(static_cast<quint32>(random()))));
        // Decimals of few digits at every scale, where the two forms compete.
        const double digits = static_cast<double>(random() % 100000);
        values.push_back(digits * std::pow(10.0, static_cast<int>(random() % 50) - 25));
        values.push_back(-static_cast<double>(random() % (1ull << 60)) - 0.5);
    }
    return values;
}

TEST(InteropJsonWriterTest, NumbersAreWrittenAsQtWritesThem)
{
    expectSameArrays<double>(
        generatedDoubles(), [](InteropJsonWriter& w, const double& v) { w.number(v); },
        [](const double& v) { return QJsonValue(v); });
    const std::vector<qint64> integers { 0, -1, 215, std::numeric_limits<qint64>::min(),
        std::numeric_limits<qint64>::max(), 9007199254740993LL, std::numeric_limits<int>::min() };
    expectSameArrays<qint64>(
        integers, [](InteropJsonWriter& w, const qint64& v) { w.integer(v); },
        [](const qint64& v) { return QJsonValue(v); });
}

std::vector<QString> generatedStrings()
{
    std::vector<QString> values { QString(), QStringLiteral(""), QStringLiteral("plain"),
        QStringLiteral("quote \" back \\ slash / solidus"), QString::fromUtf16(u"\b\f\n\r\t\x01\x1f\x7f\x80"),
        QString::fromUtf16(u"é 中文 \u2028 \u2029 \uFEFF \uFFFE \uFFFF"),
        QString::fromUtf16(u"pair \U0001F600 end"), QString(QChar(0xD800)), QString(QChar(0xDFFF)),
        QString::fromUtf16(u"a") + QChar(0xDC00) + QChar(0xD800),
        QString(QChar(0xD83D)) + QChar(0xD83D) + QChar(0xDE00), QString(1, QChar(0)) };
    // Random strings over an alphabet rich in what needs care.
    const char16_t alphabet[] = { u'a', u'Z', u'0', u' ', u'"', u'\\', u'/', 0x00, 0x08, 0x0c, 0x0a, 0x0d,
        0x09, 0x1b, 0x7f, 0xe9, 0x4e2d, 0xd83d, 0xde00, 0xdbff, 0xdc00, 0xfffd, 0xffff };
    std::mt19937 random(41);
    for (int i = 0; i < 3000; ++i) {
        QString text;
        const int size = static_cast<int>(random() % 24);
        for (int j = 0; j < size; ++j)
            text.append(QChar(alphabet[random() % std::size(alphabet)]));
        values.push_back(text);
    }
    return values;
}

TEST(InteropJsonWriterTest, StringsAndValuesAreWrittenAsQtWritesThem)
{
    expectSameArrays<QString>(
        generatedStrings(), [](InteropJsonWriter& w, const QString& v) { w.string(v); },
        [](const QString& v) { return QJsonValue(v); });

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
            const int type = v.typeId();
            return type == QMetaType::Double || type == QMetaType::Float ? QJsonValue(v.toDouble())
                                                                         : QJsonValue::fromVariant(v);
        });
}

// Renderers of every kind, with every style field drawn from values that
// test the writer, written by both writers.
class GeneratedRenderers
{
public:
    std::unique_ptr<GisSymbolRenderer> next()
    {
        switch (m_random() % 5) {
        case 0:
            return std::make_unique<GisSimpleSymbolRenderer>(style());
        case 1: {
            auto r = std::make_unique<GisCategorizedSymbolRenderer>(text());
            r->setDefaultStyle(style());
            for (int i = entries(); i > 0; --i)
                r->addClass({ value(), style(), text(), flag() });
            return r;
        }
        case 2: {
            auto r = std::make_unique<GisGraduatedSymbolRenderer>(text());
            r->setDefaultStyle(style());
            r->setClassificationMode(
                static_cast<GisGraduatedClassificationMode>(static_cast<int>(m_random() % 13) - 1));
            for (int i = entries(); i > 0; --i)
                r->addRange({ number(), number(), flag(), flag(), style(), text(), flag() });
            return r;
        }
        case 3: {
            auto r = std::make_unique<GisRuleBasedSymbolRenderer>();
            r->setDefaultStyle(style());
            for (int i = entries(); i > 0; --i) {
                r->addRule(
                    { text(), static_cast<GisSymbolRuleOperator>(static_cast<int>(m_random() % 13) - 1),
                        value(), style(), text(), flag() });
            }
            return r;
        }
        default:
            return std::make_unique<Mislabelled>(static_cast<int>(m_random() % 6) - 1);
        }
    }

private:
    class Mislabelled : public GisSimpleSymbolRenderer
    {
    public:
        explicit Mislabelled(int type)
            : m_type(type)
        {
        }
        int type() const override { return m_type; }

    private:
        int m_type;
    };

    int entries() { return static_cast<int>(m_random() % 4); }
    bool flag() { return m_random() % 2 == 0; }
    QString text() { return m_strings[m_random() % m_strings.size()]; }
    double number() { return m_doubles[m_random() % m_doubles.size()]; }
    float single() { return static_cast<float>(number()); }
    int whole() { return static_cast<int>(static_cast<qint64>(m_random()) >> 32); }
    QVariant value()
    {
        switch (m_random() % 6) {
        case 0:
            return {};
        case 1:
            return flag();
        case 2:
            return text();
        case 3:
            return static_cast<qlonglong>(m_random());
        case 4:
            return number();
        default:
            return QVariantList { number(), text() };
        }
    }
    GisLayerStyle style()
    {
        GisLayerStyle s;
        s.setFillColor(text());
        s.setFillOpacity(whole());
        s.setLineColor(text());
        s.setLineWidth(single());
        s.setPointColor(text());
        s.setPointSize(single());
        s.setSelectedLineColor(text());
        s.setSelectedLineWidth(single());
        s.setShowLabels(flag());
        s.setLabelField(text());
        s.setLabelColor(text());
        s.setLabelFontSize(single());
        s.setLabelHaloEnabled(flag());
        s.setLabelHaloColor(text());
        s.setLabelHaloWidth(single());
        s.setLabelFontFamily(text());
        s.setLabelBold(flag());
        s.setLabelItalic(flag());
        s.setLabelMinVisibleScale(number());
        s.setLabelMaxVisibleScale(number());
        s.setLabelAllowOverlap(flag());
        s.setLabelPriority(whole());
        s.setLabelPriorityField(text());
        s.setLabelAvoidObstacles(flag());
        s.setLabelObstacleWeight(number());
        s.setLabelMaxCandidatesPerFeature(whole());
        s.setLabelPlacementMode(static_cast<LabelPlacementMode>(whole()));
        s.setLabelOffsetX(single());
        s.setLabelOffsetY(single());
        s.setLabelRotationDegrees(single());
        s.setLabelRepeatDistance(number());
        return s;
    }

    std::mt19937_64 m_random { 7 };
    std::vector<QString> m_strings = generatedStrings();
    std::vector<double> m_doubles = generatedDoubles();
};

TEST(InteropJsonWriterTest, RenderersAreWrittenAsTheirDocumentsSerialise)
{
    GeneratedRenderers renderers;
    for (int i = 0; i < 600; ++i) {
        const std::unique_ptr<GisSymbolRenderer> renderer = renderers.next();
        const QString written = InteropRendererJson::symbolRendererToText(*renderer);
        const QString expected = InteropJson::toText(InteropRendererJson::symbolRendererToJson(*renderer));
        ASSERT_EQ(written, expected) << "renderer " << i << " of type " << renderer->type() << ":\n"
                                     << written.toStdString() << "\nagainst Qt's\n"
                                     << expected.toStdString();
    }
}

} // namespace
