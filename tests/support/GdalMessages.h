#pragma once

// Every message GDAL reports while one of these lives, from any thread that
// has no handler of its own pushed: GDAL's process-wide handler is replaced
// for the time and put back after.

#include <QMutex>
#include <QMutexLocker>
#include <QString>
#include <QStringList>
#include <cpl_error.h>

namespace Quillmere::Tests {

class GdalMessages
{
public:
    GdalMessages() { m_previous = CPLSetErrorHandlerEx(&GdalMessages::handle, this); }
    ~GdalMessages() { CPLSetErrorHandlerEx(m_previous, nullptr); }
    GdalMessages(const GdalMessages&) = delete;
    GdalMessages& operator=(const GdalMessages&) = delete;

    QStringList messages() const
    {
        const QMutexLocker lock(&m_mutex);
        return m_messages;
    }

private:
    static void CPL_STDCALL handle(CPLErr, CPLErrorNum, const char* message)
    {
        auto* self = static_cast<GdalMessages*>(CPLGetErrorHandlerUserData());
        if (self == nullptr)
            return;
        const QMutexLocker lock(&self->m_mutex);
        self->m_messages.append(QString::fromUtf8(message));
    }

    CPLErrorHandler m_previous = nullptr;
    mutable QMutex m_mutex;
    QStringList m_messages;
};

} // namespace Quillmere::Tests
