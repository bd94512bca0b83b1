#pragma once

#include <QFile>
#include <QString>
#include <QStringList>
#include <gtest/gtest.h>

namespace Quillmere::Tests {

// Copies of one small dataset under new names (writing each through GDAL
// would take most of a test's time): each file of the template's stem and
// one of the suffixes that exists goes to the target's stem and that suffix,
// so a shapefile is copied with its companions.
inline void copyFileSet(const QString& template_, const QString& target, const QStringList& suffixes)
{
    const QString stem = template_.left(template_.lastIndexOf(QLatin1Char('.')));
    const QString targetStem = target.left(target.lastIndexOf(QLatin1Char('.')));
    for (const QString& suffix : suffixes) {
        if (QFile::exists(stem + suffix))
            ASSERT_TRUE(QFile::copy(stem + suffix, targetStem + suffix));
    }
}

} // namespace Quillmere::Tests
