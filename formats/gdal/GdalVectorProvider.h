#pragma once

#include "core/layers/providers/GisLayerProvider.h"
#include "formats/QuillmereFormatsExport.h"

#include <QString>

namespace Quillmere::Formats::Common::Gdal {

// The data provider of a GDAL vector layer: names the dataset the layer reads
// and tells whether the layer is open. It holds no GDAL handle; the layer
// opens the dataset anew for each read.
class QUILLMERE_FORMATS_EXPORT GdalVectorProvider : public Core::Layers::Providers::GisLayerProvider
{
public:
    // Closed.
    GdalVectorProvider(QString source, QString name);
    ~GdalVectorProvider() override;

    // 1, a vector data source.
    int providerType() const override;
    QString providerName() const override;
    QString source() const override;
    bool isOpen() const override;

    void setSource(QString source);
    void setOpen(bool open);

private:
    QString m_source;
    QString m_name;
    bool m_open = false;
};

} // namespace Quillmere::Formats::Common::Gdal
