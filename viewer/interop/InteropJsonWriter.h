#pragma once

#include "viewer/QuillmereViewerExport.h"

#include <QLatin1StringView>
#include <QString>
#include <QVariant>

namespace Quillmere::Viewer::Interop {

// Writes compact JSON text straight into a string, token by token, giving
// exactly the text Qt's serialiser gives for the same QJsonValue tree when
// members are written in its order (keys sorted): the same escapes, the same
// number forms, non-finite numbers as null. Large documents are written
// without building a QJsonObject per member first.
class QUILLMERE_VIEWER_EXPORT InteropJsonWriter
{
public:
    explicit InteropJsonWriter(qsizetype expectedSize = 256);

    void beginObject();
    void endObject();
    void beginArray();
    void endArray();
    // A member name: plain ASCII without characters that need escaping.
    void key(QLatin1StringView name);

    void null();
    void boolean(bool value);
    void integer(qint64 value);
    // As a QJsonValue holding the double: a whole number of at most 2^53 in
    // magnitude as an integer, else the shortest form that reads back
    // exactly; NaN and the infinities as null.
    void number(double value);
    // The object {"x":x,"y":y}, its numbers written as number() writes them.
    void point(double x, double y);
    void string(const QString& value);
    // As QJsonValue::fromVariant gives it, except that a double or float
    // goes through number().
    void variant(const QVariant& value);

    // The text written so far; the writer is empty afterwards.
    QString take();

private:
    char16_t* reserve(qsizetype count);
    void separate();
    void ascii(const char* text, qsizetype size);

    QString m_text;
    qsizetype m_size = 0;
    bool m_needComma = false;
};

} // namespace Quillmere::Viewer::Interop
