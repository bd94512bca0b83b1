#pragma once

#include "core/QuillmereCoreExport.h"
#include "core/layers/GisLayerStyle.h"
#include "core/symbology/GisCategorizedSymbolRenderer.h"
#include "core/symbology/GisClassificationEngine.h"
#include "core/symbology/GisClassificationRange.h"
#include "core/symbology/GisColorRamp.h"
#include "core/symbology/GisGraduatedClassificationMode.h"
#include "core/symbology/GisGraduatedSymbolRange.h"
#include "core/symbology/GisGraduatedSymbolRenderer.h"
#include "core/symbology/GisSymbolStyleTarget.h"

#include <QList>
#include <QString>
#include <QVariant>

#include <memory>

namespace Quillmere::Core::Layers {
class GisLayerVector;
}

namespace Quillmere::Core::Symbology {

// Builds a categorized or graduated renderer for one field of a vector layer
// from the values the layer holds: samples the field, finds its distinct
// values or classifies its numbers, takes one colour per class from a ramp and
// derives each class's style from a base style (its colours, or its sizes
// graded between sizeMin and sizeMax).
//
// Stateless; nothing throws of its own. Unusable input gives a null renderer.
// The layer is only read, through count() and attributeValueForRow(), so the
// calls may run on several threads as far as the layer's own reads allow.
//
// Sampling reads at most maxSampleRows rows, each once. A layer that reports
// no rows in memory (count() == 0), and any layer backed by a data source
// (one with a layer provider, which serves its source's rows itself before
// the shapes it holds), is asked for up to maxSampleRows rows. Result lists
// grow as values arrive: only a small fixed amount is reserved up front, so a
// generous limit costs nothing before the values are there.
class QUILLMERE_CORE_EXPORT GisSymbolRendererFactory
{
public:
    GisSymbolRendererFactory() = delete;

    // One category per distinct value of the field (at most maxCategories, in
    // the order of first appearance), coloured from the ramp at the class
    // centres; the base style is the default style. Null for a blank field, a
    // category limit of 0 or less, or no non-blank value in the sampled rows.
    static std::unique_ptr<GisCategorizedSymbolRenderer> createCategorizedRenderer(
        const Layers::GisLayerVector& layer, const QString& field, const GisColorRamp& ramp,
        const Layers::GisLayerStyle& baseStyle, int maxCategories, bool reversed, int maxSampleRows,
        GisSymbolStyleTarget target, double sizeMin, double sizeMax);

    // The field's finite numbers classified by the method (classCount,
    // interval and manualBreaks are read as the method needs them), one range
    // per class styled from the ramp sampled in rampMode. Null for a blank
    // field or when the classification yields no range. The renderer records
    // the method as its classification mode (graduatedMode).
    static std::unique_ptr<GisGraduatedSymbolRenderer> createGraduatedRenderer(
        const Layers::GisLayerVector& layer, const QString& field, GisClassificationMethod method,
        int classCount, const GisColorRamp& ramp, const Layers::GisLayerStyle& baseStyle, double interval,
        QList<double> manualBreaks, GisColorRampMode rampMode, bool reversed, int maxSampleRows,
        GisSymbolStyleTarget target, double sizeMin, double sizeMax);

    // One enabled graduated range per classification range (bounds, inclusion
    // flags and label copied), styled by styleWithTarget with colour i of the
    // ramp (sampled for the number of ranges) and size i of the size scale.
    static QList<GisGraduatedSymbolRange> graduatedRangesWithStyleTarget(
        const QList<GisClassificationRange>& ranges, const GisColorRamp& ramp,
        const Layers::GisLayerStyle& baseStyle, GisColorRampMode rampMode, bool reversed,
        GisSymbolStyleTarget target, double sizeMin, double sizeMax);

    // The field's valid, non-null values (the field name trimmed) in row
    // order, from at most maxSampleRows rows. Empty for a blank field or a
    // limit of 0 or less.
    static QList<QVariant> sampleAttributeValues(
        const Layers::GisLayerVector& layer, const QString& field, int maxSampleRows);
    // The sampled values that convert to finite numbers, in row order.
    static QList<double> sampleNumericAttributeValues(
        const Layers::GisLayerVector& layer, const QString& field, int maxSampleRows);
    // Up to maxValues values that differ by normalizedCategoryValue, in the
    // order of first appearance; of values equal after normalisation the first
    // read is kept as read. Values with an empty normalised text are skipped.
    static QList<QVariant> sampleUniqueAttributeValues(
        const Layers::GisLayerVector& layer, const QString& field, int maxValues, int maxSampleRows);
    // The rows to read: the smaller of count() and maxRows, or maxRows
    // (0 when negative) for a layer that reports no rows.
    static int rowCountForSampling(const Layers::GisLayerVector& layer, int maxRows);

    // GisCategorizedSymbolRenderer::normalizedValue: the value's text trimmed
    // and case-folded; empty for an invalid or null value.
    static QString normalizedCategoryValue(const QVariant& value);
    // A copy of base varied for one class: Color sets fill, line and point
    // colour, LineColor only the line colour (neither when color is blank);
    // Size sets point size and line width, LineWidth only the line width, to
    // size (at least 0.1).
    static Layers::GisLayerStyle styleWithTarget(
        const Layers::GisLayerStyle& base, const QString& color, GisSymbolStyleTarget target, double size);
    // Size of class index of count, linear from sizeMin to sizeMax. A
    // non-finite sizeMin counts as 4, a non-finite sizeMax as sizeMin; the
    // result is at least 0.1.
    static double interpolatedSize(double sizeMin, double sizeMax, int index, int count);
    // The renderer's record of a classification method; the two enumerations
    // number DefinedInterval to NaturalBreaks differently. Unknown methods
    // map to Manual.
    static GisGraduatedClassificationMode graduatedMode(GisClassificationMethod method);
};

} // namespace Quillmere::Core::Symbology
