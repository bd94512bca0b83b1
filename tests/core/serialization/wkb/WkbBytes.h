#pragma once

#include <QByteArray>
#include <QtEndian>

#include <bit>
#include <cstdint>
#include <initializer_list>
#include <utility>

namespace Quillmere::Tests {

// Builds WKB byte by byte in a chosen byte order, so tests can write inputs a
// writer would never produce: mixed byte orders, false counts, foreign types.
class WkbBytes
{
public:
    enum Order
    {
        Big = 0,
        Little = 1
    };

    WkbBytes& header(Order order, std::uint32_t type)
    {
        m_order = order;
        m_bytes.append(static_cast<char>(order));
        return count(type);
    }
    // A raw byte, such as a byte-order byte outside 0 and 1.
    WkbBytes& byte(unsigned char value)
    {
        m_bytes.append(static_cast<char>(value));
        return *this;
    }
    // A 32-bit value in the order of the last header.
    WkbBytes& count(std::uint32_t value)
    {
        unsigned char raw[4];
        if (m_order == Little)
            qToLittleEndian<quint32>(value, raw);
        else
            qToBigEndian<quint32>(value, raw);
        m_bytes.append(reinterpret_cast<const char*>(raw), 4);
        return *this;
    }
    WkbBytes& number(double value)
    {
        unsigned char raw[8];
        const auto bits = std::bit_cast<quint64>(value);
        if (m_order == Little)
            qToLittleEndian<quint64>(bits, raw);
        else
            qToBigEndian<quint64>(bits, raw);
        m_bytes.append(reinterpret_cast<const char*>(raw), 8);
        return *this;
    }
    // A count followed by the points, in the order of the last header.
    WkbBytes& points(std::initializer_list<std::pair<double, double>> list)
    {
        count(static_cast<std::uint32_t>(list.size()));
        for (const auto& [x, y] : list)
            number(x).number(y);
        return *this;
    }
    WkbBytes& append(const QByteArray& bytes)
    {
        m_bytes.append(bytes);
        return *this;
    }
    // Switches the order used by count, number and points without a header.
    WkbBytes& order(Order order)
    {
        m_order = order;
        return *this;
    }

    const QByteArray& bytes() const { return m_bytes; }
    operator QByteArray() const { return m_bytes; }

private:
    QByteArray m_bytes;
    Order m_order = Little;
};

} // namespace Quillmere::Tests
