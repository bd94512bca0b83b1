#pragma once

#include "core/shapes/GisShape.h"
#include "viewer/QuillmereViewerExport.h"

#include <QString>
#include <QVariant>

#include <optional>

namespace Quillmere::Viewer {

// Values of one feature that stand in for what its layer entry gives at the
// feature's index, for the style and label reads of a drawing pass. Without
// values every read goes to the entry.
//
// A shape held in memory brings all its values (complete): its index names
// no row of a file layer's source, whose feature at that index is another
// one. A file row's pending edit brings the fields it names, which take the
// place of the file's values of exactly those names, as the commit writes
// them; the other fields are read from the entry as usual.
//
// The values are not copied: they must outlive the overlay.
struct QUILLMERE_VIEWER_EXPORT FeatureValueOverlay
{
    const Core::Shapes::GisAttributes* values = nullptr;
    bool complete = false;

    static FeatureValueOverlay ownValuesOf(const Core::Shapes::GisShape& shape)
    {
        return { &shape.attributes(), true };
    }
    // A null edit stands in for nothing.
    static FeatureValueOverlay pendingEdit(const Core::Shapes::GisAttributes* edit)
    {
        return { edit, false };
    }

    // The value of the field (the name trimmed) standing in for the entry's,
    // or nothing when the entry is to be read. Complete values answer every
    // name: the exact one, else one differing in case only, else an invalid
    // value, as an in-memory layer answers for its shapes; an edit answers
    // only the exact name, as the commit matches the file's fields.
    std::optional<QVariant> value(const QString& fieldName) const
    {
        // Most features have no values of their own: no call for them.
        if (values == nullptr)
            return std::nullopt;
        return ownValue(fieldName);
    }

private:
    std::optional<QVariant> ownValue(const QString& fieldName) const;
};

} // namespace Quillmere::Viewer
