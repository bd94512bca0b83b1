// A GDAL plug-in driver that does nothing but register itself under the name
// "QuillmereProbe". The environment tests put it into candidate folders and
// ask whether GDAL loaded it, which shows the folders GDAL searched.

#include <gdal_priv.h>

extern "C" __attribute__((visibility("default"))) void GDALRegister_QuillmereProbe()
{
    if (GDALGetDriverByName("QuillmereProbe") != nullptr)
        return;
    auto* driver = new GDALDriver();
    driver->SetDescription("QuillmereProbe");
    driver->SetMetadataItem(GDAL_DCAP_VECTOR, "YES");
    GetGDALDriverManager()->RegisterDriver(driver);
}
