#pragma once

#include <QString>

namespace Quillmere::Core::Common {

// One key=value item of a log row's fields column.
struct LogField
{
    QString key;
    QString value;
};

} // namespace Quillmere::Core::Common
