/*
 * Builds repeatable test input from fixed seeds: a list of doubles, a list of strings, and a
 * stream of renderers assembled from both. The two free functions return hand-picked cases first
 * and then pseudo-random ones. The renderer class fills its pools from them once per object, may
 * thin out the strings in its constructor, and then makes its choices with one shared generator. A
 * renderer therefore depends on the draws made before it, so adding, removing or reordering a draw
 * changes the renderers that follow.
 */
#pragma once

// Values and renderers that test the renderer documents' writer and reader:
// doubles where Qt's number forms compete, strings rich in what needs
// escaping, and renderers of every kind built from them (fixed seeds).

#include "core/symbology/GisCategorizedSymbolRenderer.h"
#include "core/symbology/GisGraduatedSymbolRenderer.h"
#include "core/symbology/GisRuleBasedSymbolRenderer.h"
#include "core/symbology/GisSimpleSymbolRenderer.h"

#include <QString>
#include <QVariant>

#include <algorithm>
#include <bit>
#include <cmath>
#include <limits>
#include <memory>
#include <random>
#include <vector>

namespace Quillmere::Tests::Viewer::Interop {

using Core::Layers::GisLayerStyle;
using Core::Layers::LabelPlacementMode;
using Core::Symbology::GisCategorizedSymbolRenderer;
using Core::Symbology::GisGraduatedClassificationMode;
using Core::Symbology::GisGraduatedSymbolRenderer;
using Core::Symbology::GisRuleBasedSymbolRenderer;
using Core::Symbology::GisSimpleSymbolRenderer;
using Core::Symbology::GisSymbolRenderer;
using Core::Symbology::GisSymbolRuleOperator;

inline std::vector<double> generatedDoubles()
{
    constexpr double inf = std::numeric_limits<double>::infinity();
    constexpr double nan = std::numeric_limits<double>::quiet_NaN();
    // Includes both zeros, 2^53 and its neighbours, the limits of 64-bit integers and the extremes
    // of double. 9007199254740993.0 has no double of its own and rounds to 9007199254740992, so
    // that value occurs twice.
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
        // Widening a float is exact but usually leaves many more digits to write: 0.9f becomes
        // 0.8999999761581421.
        values.push_back(static_cast<double>(std::bit_cast<float>(static_cast<quint32>(random()))));
        // Decimals of few digits at every scale, where the two forms compete.
        const double digits = static_cast<double>(random() % 100000);
        // With digits 123 and a second draw of 28 the exponent is 3 and the value about 123000;
        // exponents run from -25 to 24.
        values.push_back(digits * std::pow(10.0, static_cast<int>(random() % 50) - 25));
        // From 2^53 up a double has no room for the half, so most of these end as large negative
        // whole numbers.
        values.push_back(-static_cast<double>(random() % (1ull << 60)) - 0.5);
    }
    return values;
}

inline std::vector<QString> generatedStrings()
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
        // Units are appended one by one, so a NUL stays inside the text, and surrogate halves may
        // stand alone or meet by chance, as 0xd83d then 0xde00.
        for (int j = 0; j < size; ++j)
            text.append(QChar(alphabet[random() % std::size(alphabet)]));
        values.push_back(text);
    }
    return values;
}

// Renderers of every kind, with every style field drawn from the values
// above, entry values of every kind among them.
class GeneratedRenderers
{
public:
    // Plain: texts without control characters or surrogates, and entry
    // values that are no lists, as most hosts' documents are.
    explicit GeneratedRenderers(bool plain = false)
        : m_plain(plain)
    {
        if (!plain)
            return;
        // A string with one offending unit goes as a whole, proper surrogate pairs included, while
        // U+007F passes the test. "plain" survives, so the pool is never empty and the remainder
        // in text() never divides by zero.
        std::erase_if(m_strings, [](const QString& text) {
            return std::any_of(text.begin(), text.end(), [](QChar c) { return c < u' ' || c.isSurrogate(); });
        });
    }

    std::unique_ptr<GisSymbolRenderer> next()
    {
        switch (m_random() % 5) {
        case 0:
            return std::make_unique<GisSimpleSymbolRenderer>(style());
        case 1: {
            auto r = std::make_unique<GisCategorizedSymbolRenderer>(text());
            r->setDefaultStyle(style());
            // entries() runs once, as the loop starts, and may give 0, leaving no classes. The
            // braces evaluate their elements left to right; a call in parentheses would leave the
            // order of the draws to the compiler.
            for (int i = entries(); i > 0; --i)
                r->addClass({ value(), style(), text(), flag() });
            return r;
        }
        case 2: {
            auto r = std::make_unique<GisGraduatedSymbolRenderer>(text());
            r->setDefaultStyle(style());
            // The draw gives -1 to 11 and is cast without a check against the enumerators.
            r->setClassificationMode(
                static_cast<GisGraduatedClassificationMode>(static_cast<int>(m_random() % 13) - 1));
            // The two numbers are drawn independently, so the first may exceed the second, and
            // either may be infinite or NaN.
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
    // A simple renderer whose type() returns whatever number it was given, here -1 to 4, so the
    // reported type can contradict the object's real class.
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
    // Keeps the upper 32 bits with their sign, so the whole int range can occur:
    // 0xFFFFFFFF00000000 gives -1.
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
            // Plain mode gives a text in place of the list, so two of the six cases are texts
            // there.
            if (m_plain)
                return text();
            return QVariantList { number(), text() };
        }
    }
    // Fields are drawn without regard to each other or to sensible ranges: the minimum scale may
    // exceed the maximum, and the opacity can be any int.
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

    bool m_plain;
    // The seed is the same for each object, so two objects built with the same flag give the same
    // renderers in the same order.
    std::mt19937_64 m_random { 7 };
    std::vector<QString> m_strings = generatedStrings();
    // Holds over 160,000 values, built anew for each object, so the hand-picked ones are drawn
    // rarely.
    std::vector<double> m_doubles = generatedDoubles();
};

} // namespace Quillmere::Tests::Viewer::Interop
