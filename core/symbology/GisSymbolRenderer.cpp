/*
 * Numbers the states of all renderers from one process-wide counter and ties a shared life token
 * to each number. Replacing the token in touch() drops the old one, which lets weak references to
 * the former revision expire.
 */
#include "core/symbology/GisSymbolRenderer.h"

#include <atomic>

namespace Quillmere::Core::Symbology {

namespace {

// Renderers are built on worker threads too (the factory's samplers).
std::atomic<quint64> lastRevision { 0 };

quint64 nextRevision()
{
    // fetch_add returns the former value, so the first revision is 1. Relaxed order is enough,
    // since only uniqueness matters.
    return lastRevision.fetch_add(1, std::memory_order_relaxed) + 1;
}

} // namespace

// m_life is built from m_revision, so it must stay declared after it.
GisSymbolRenderer::GisSymbolRenderer()
    : m_revision(nextRevision())
    , m_life(std::make_shared<const RevisionLife>(m_revision))
{
}

GisSymbolRenderer::GisSymbolRenderer(const GisSymbolRenderer&)
    : m_revision(nextRevision())
    , m_life(std::make_shared<const RevisionLife>(m_revision))
{
}

GisSymbolRenderer& GisSymbolRenderer::operator=(const GisSymbolRenderer&)
{
    // The target takes a new number, not the source's, even on self-assignment.
    touch();
    return *this;
}

GisSymbolRenderer::~GisSymbolRenderer() = default;

void GisSymbolRenderer::touch()
{
    m_revision = nextRevision();
    m_life = std::make_shared<const RevisionLife>(m_revision);
}

QList<GisSymbolLegendItem> GisSymbolRenderer::legendItems() const
{
    return {};
}

bool GisSymbolRenderer::usesFeatureAttributes() const
{
    return true;
}

} // namespace Quillmere::Core::Symbology
