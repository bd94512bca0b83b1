/*
 * Keeps the source, name and open state of a GDAL vector layer as plain values that the layer's
 * owner sets and reads.
 */
#include "formats/gdal/GdalVectorProvider.h"

#include <utility>

namespace Quillmere::Formats::Common::Gdal {

GdalVectorProvider::GdalVectorProvider(QString source, QString name)
    : m_source(std::move(source))
    , m_name(std::move(name))
{
}

GdalVectorProvider::~GdalVectorProvider() = default;

int GdalVectorProvider::providerType() const
{
    return 1;
}

QString GdalVectorProvider::providerName() const
{
    return m_name;
}

QString GdalVectorProvider::source() const
{
    return m_source;
}

bool GdalVectorProvider::isOpen() const
{
    return m_open;
}

void GdalVectorProvider::setSource(QString source)
{
    m_source = std::move(source);
}

// Records the state only: no dataset is opened or closed here, and setSource leaves the flag as it
// is.
void GdalVectorProvider::setOpen(bool open)
{
    m_open = open;
}

} // namespace Quillmere::Formats::Common::Gdal
