#include "viewer/FeatureValueOverlay.h"

namespace Quillmere::Viewer {

std::optional<QVariant> FeatureValueOverlay::ownValue(const QString& fieldName) const
{
    const QString name = fieldName.trimmed();
    const auto exact = values->constFind(name);
    if (exact != values->cend())
        return exact.value();
    if (!complete)
        return std::nullopt;
    for (auto it = values->cbegin(); it != values->cend(); ++it) {
        if (it.key().compare(name, Qt::CaseInsensitive) == 0)
            return it.value();
    }
    return QVariant();
}

} // namespace Quillmere::Viewer
