#include "viewer/interop/InteropBridge.h"

#include "core/common/LargeTableMemory.h"
#include "core/layers/GisLayer.h"
#include "core/layers/GisLayerStyle.h"
#include "core/layers/GisLayerVector.h"
#include "formats/gdal/GisLayerGdalVector.h"
#include "viewer/GisViewer.h"
#include "viewer/feature_sources/FeatureHitTestResult.h"
#include "viewer/feature_sources/GdalShapefileFeatureSource.h"
#include "viewer/interop/ViewerOverlayControls.h"

#include <QApplication>
#include <QDateTime>
#include <QHash>
#include <QMainWindow>
#include <QPointer>
#include <QSet>

#include <algorithm>
#include <chrono>
#include <cwchar>
#include <iterator>
#include <limits>
#include <mutex>
#include <unordered_map>
#include <utility>

namespace Quillmere::Viewer::Interop {

namespace {

using Core::Layers::GisLayer;

// The command line of the application object the interface makes: it lives
// for the whole process, as QCoreApplication requires.
int g_applicationArgc = 1;
char g_applicationName[] = "Quillmere.Viewer";
char* g_applicationArgv[] = { g_applicationName, nullptr };

// The registries are keyed by the viewer's address; each entry is erased when
// its viewer is destroyed through the interface. Constructed before any
// export can run, destroyed at process exit (with any layers still held).
std::mutex g_viewerWindowsMutex;
QHash<GisViewer*, QPointer<QMainWindow>> g_viewerWindows;
std::mutex g_ownedLayersMutex;
std::unordered_map<GisViewer*, std::vector<std::unique_ptr<GisLayer>>> g_ownedLayers;
std::mutex g_eventBridgesMutex;
QHash<GisViewer*, QList<QMetaObject::Connection>> g_eventBridges;

constexpr char32_t replacementCharacter = 0xFFFD;

// Removes the viewer's loaded layers from the registry, freeing them there
// and then (under the registry's mutex) when nothing can read them any more,
// else handing them to the viewer, which frees them when its running render
// has ended or with itself. A viewer that still exists may list some of them
// again: a host callback may have loaded a file while the viewer announced
// the clearing. Those stay registered, as they were just loaded.
void releaseOwnedLayers(GisViewer* viewer, const GisViewer* listing, bool safeToFree,
    std::vector<std::unique_ptr<GisLayer>>* retired)
{
    std::lock_guard lock(g_ownedLayersMutex);
    auto it = g_ownedLayers.find(viewer);
    if (it == g_ownedLayers.end())
        return;
    std::vector<std::unique_ptr<GisLayer>>& owned = it->second;
    // The list is read once: a look-up in it per loaded layer would cost the
    // square of the layer count.
    QSet<const GisLayer*> listed;
    if (listing) {
        listed.reserve(listing->layerCount());
        for (int i = 0; i < listing->layerCount(); ++i)
            listed.insert(listing->mapLayerAt(i));
    }
    const auto unlisted = listing
        ? std::stable_partition(owned.begin(), owned.end(),
            [&listed](const std::unique_ptr<GisLayer>& layer) { return listed.contains(layer.get()); })
        : owned.begin();
    if (!safeToFree && retired)
        std::move(unlisted, owned.end(), std::back_inserter(*retired));
    owned.erase(unlisted, owned.end());
    if (owned.empty())
        g_ownedLayers.erase(it);
}

// The number written in text[from, from + digits), or -1.
int fixedNumber(const QString& text, qsizetype from, qsizetype digits)
{
    if (text.size() < from + digits)
        return -1;
    int value = 0;
    for (qsizetype i = from; i < from + digits; ++i) {
        const char16_t c = text.at(i).unicode();
        if (c < u'0' || c > u'9')
            return -1;
        value = value * 10 + (c - u'0');
    }
    return value;
}

// The source gives date fields as GDAL's text ("2021/03/06", or with
// " 12:30:05" and any fraction or zone after it); the layer gives a date, or
// a local date and time in whole seconds. Made the layer's value here, so a
// row reads the same whichever of them answers.
void dateFromGdalText(QHash<QString, QVariant>& attributes, const QString& field)
{
    auto it = attributes.find(field);
    if (it == attributes.end() || it->typeId() != QMetaType::QString)
        return;
    // Read by position: a format string parse per value would cost more
    // than the rest of the row.
    const QString text = it->toString();
    const int year = fixedNumber(text, 0, 4);
    const int month = fixedNumber(text, 5, 2);
    const int day = fixedNumber(text, 8, 2);
    const QDate date = year >= 0 && month >= 0 && day >= 0 ? QDate(year, month, day) : QDate();
    if (text.size() == 10) {
        *it = date;
        return;
    }
    const int hour = fixedNumber(text, 11, 2);
    const int minute = fixedNumber(text, 14, 2);
    const int second = fixedNumber(text, 17, 2);
    const QTime time = hour >= 0 && minute >= 0 && second >= 0 ? QTime(hour, minute, second) : QTime();
    *it = date.isValid() && time.isValid() ? QVariant(QDateTime(date, time, Qt::LocalTime)) : QVariant();
}

} // namespace

GisViewer* InteropBridge::viewerFrom(QuillmereViewerHandle handle)
{
    return reinterpret_cast<GisViewer*>(handle);
}

QuillmereViewerHandle InteropBridge::handleOf(GisViewer* viewer)
{
    return reinterpret_cast<QuillmereViewerHandle>(viewer);
}

QWidget* InteropBridge::widgetFrom(QuillmereWindowHandle handle)
{
    // Viewers and windows are single-inheritance QWidgets, so a viewer
    // handle given here names the same widget.
    return reinterpret_cast<QWidget*>(handle);
}

QString InteropBridge::fromWide(const wchar_t* text)
{
    static_assert(sizeof(wchar_t) == sizeof(char32_t), "wide text is UCS-4");
    if (!text)
        return {};
    const auto* ucs4 = reinterpret_cast<const char32_t*>(text);
    // Documents run to megabytes. Host text is UCS-4 in the host's own byte
    // order, so a leading U+FEFF is a character like any other (not a mark
    // that says how to read the rest); a code point that is no Unicode
    // scalar value (a surrogate, or beyond U+10FFFF) becomes U+FFFD. The
    // usual text lies in the Basic Multilingual Plane and holds no
    // surrogate: after the library's own length scan it is narrowed in one
    // pass, and only other text is written again code point by code point.
    const qsizetype length = static_cast<qsizetype>(std::wcslen(text));
    QString result(length, Qt::Uninitialized);
    char16_t* out = reinterpret_cast<char16_t*>(result.data());
    Core::Common::adviseLargeTable(out, std::size_t(length) * sizeof(char16_t));
    char32_t outside = 0;
    for (qsizetype i = 0; i < length; ++i) {
        // Without branches: this loop runs over every character of a document.
        const char32_t c = ucs4[i];
        outside |= static_cast<char32_t>((c > 0xFFFF) | (c - 0xD800 < 0x800));
        out[i] = static_cast<char16_t>(c);
    }
    if (!outside)
        return result;
    qsizetype supplementary = 0;
    for (qsizetype i = 0; i < length; ++i)
        supplementary += (ucs4[i] > 0xFFFF) & (ucs4[i] <= 0x10FFFF);
    result = QString(length + supplementary, Qt::Uninitialized);
    out = reinterpret_cast<char16_t*>(result.data());
    for (qsizetype i = 0; i < length; ++i) {
        const char32_t c = ucs4[i];
        if (c > 0x10FFFF || c - 0xD800 < 0x800) {
            *out++ = u'\uFFFD';
        } else if (c > 0xFFFF) {
            *out++ = QChar::highSurrogate(c);
            *out++ = QChar::lowSurrogate(c);
        } else {
            *out++ = static_cast<char16_t>(c);
        }
    }
    return result;
}

std::vector<wchar_t> InteropBridge::toWide(const QString& text)
{
    std::vector<wchar_t> result;
    result.reserve(static_cast<std::size_t>(text.size()) + 1);
    const qsizetype length = text.size();
    for (qsizetype i = 0; i < length; ++i) {
        const QChar c = text.at(i);
        if (c.isHighSurrogate() && i + 1 < length && text.at(i + 1).isLowSurrogate()) {
            result.push_back(static_cast<wchar_t>(QChar::surrogateToUcs4(c, text.at(i + 1))));
            ++i;
        } else if (c.isSurrogate()) {
            result.push_back(static_cast<wchar_t>(replacementCharacter));
        } else {
            result.push_back(static_cast<wchar_t>(c.unicode()));
        }
    }
    result.push_back(L'\0');
    return result;
}

int InteropBridge::copyString(const QString& text, wchar_t* buffer, int capacity)
{
    const qsizetype length = text.size();
    if (buffer && capacity > 0) {
        // Only the first capacity - 1 UTF-16 units are converted; each gives
        // at most one character, so the NUL always fits.
        const qsizetype limit = std::min<qsizetype>(length, static_cast<qsizetype>(capacity) - 1);
        // Text without surrogates, the usual case, is widened unit by unit in
        // one pass; text with them is written again below (within the same
        // capacity).
        const auto* units = reinterpret_cast<const char16_t*>(text.constData());
        char16_t surrogates = 0;
        for (qsizetype i = 0; i < limit; ++i) {
            const char16_t unit = units[i];
            surrogates |= static_cast<char16_t>((unit & 0xF800) == 0xD800);
            buffer[i] = static_cast<wchar_t>(unit);
        }
        if (!surrogates) {
            buffer[limit] = L'\0';
            return static_cast<int>(std::min<qsizetype>(length, std::numeric_limits<int>::max()));
        }
        qsizetype out = 0;
        for (qsizetype i = 0; i < limit; ++i) {
            const QChar c = text.at(i);
            if (c.isHighSurrogate() && i + 1 < limit && text.at(i + 1).isLowSurrogate()) {
                buffer[out++] = static_cast<wchar_t>(QChar::surrogateToUcs4(c, text.at(i + 1)));
                ++i;
            } else if (c.isSurrogate()) {
                buffer[out++] = static_cast<wchar_t>(replacementCharacter);
            } else {
                buffer[out++] = static_cast<wchar_t>(c.unicode());
            }
        }
        buffer[out] = L'\0';
    }
    return static_cast<int>(std::min<qsizetype>(length, std::numeric_limits<int>::max()));
}

QString InteropBridge::nonEmptyOr(const wchar_t* text, const QString& fallback)
{
    const QString trimmed = fromWide(text).trimmed();
    return trimmed.isEmpty() ? fallback : trimmed;
}

bool InteropBridge::ensureApplication()
{
    QCoreApplication* application = QCoreApplication::instance();
    if (!application) {
        // Never deleted: it lives as long as the process, as hosts expect.
        new QApplication(g_applicationArgc, g_applicationArgv);
        return true;
    }
    return qobject_cast<QApplication*>(application) != nullptr;
}

void InteropBridge::registerViewerWindow(GisViewer* viewer, QMainWindow* window)
{
    if (!viewer)
        return;
    std::lock_guard lock(g_viewerWindowsMutex);
    g_viewerWindows.insert(viewer, QPointer<QMainWindow>(window));
}

QMainWindow* InteropBridge::viewerWindow(GisViewer* viewer)
{
    QPointer<QMainWindow> window;
    {
        std::lock_guard lock(g_viewerWindowsMutex);
        window = g_viewerWindows.value(viewer);
    }
    return window.data();
}

void InteropBridge::adoptOwnedLayer(GisViewer* viewer, std::unique_ptr<GisLayer> layer)
{
    if (!viewer || !layer)
        return;
    std::lock_guard lock(g_ownedLayersMutex);
    g_ownedLayers[viewer].push_back(std::move(layer));
}

int InteropBridge::ownedLayerCount(GisViewer* viewer)
{
    std::lock_guard lock(g_ownedLayersMutex);
    auto it = g_ownedLayers.find(viewer);
    return it == g_ownedLayers.end() ? 0 : static_cast<int>(it->second.size());
}

void InteropBridge::setViewerEventBridge(GisViewer* viewer, QList<QMetaObject::Connection> connections)
{
    std::lock_guard lock(g_eventBridgesMutex);
    g_eventBridges.insert(viewer, std::move(connections));
}

void InteropBridge::clearViewerEventBridge(GisViewer* viewer)
{
    if (!viewer)
        return;
    std::lock_guard lock(g_eventBridgesMutex);
    auto it = g_eventBridges.find(viewer);
    if (it == g_eventBridges.end())
        return;
    // Disconnecting calls nothing of the host; a connection whose viewer
    // has gone is already dead and is ignored.
    for (const QMetaObject::Connection& connection : std::as_const(*it))
        QObject::disconnect(connection);
    g_eventBridges.erase(it);
}

bool InteropBridge::hasViewerEventBridge(GisViewer* viewer)
{
    std::lock_guard lock(g_eventBridgesMutex);
    return g_eventBridges.contains(viewer);
}

void InteropBridge::clearViewerOverlayControls(GisViewer* viewer)
{
    Interop::clearViewerOverlayControls(viewer);
}

bool InteropBridge::isRegistered(GisViewer* viewer)
{
    {
        std::lock_guard lock(g_viewerWindowsMutex);
        if (g_viewerWindows.contains(viewer))
            return true;
    }
    {
        std::lock_guard lock(g_ownedLayersMutex);
        if (g_ownedLayers.count(viewer) > 0)
            return true;
    }
    {
        std::lock_guard lock(g_eventBridgesMutex);
        if (g_eventBridges.contains(viewer))
            return true;
    }
    return overlayControlsIfExists(viewer) != nullptr;
}

bool InteropBridge::renderIdle(GisViewer& viewer)
{
    // A job whose end is still queued may hold the layers in its context
    // until that end runs, as the viewer's own deferred deletion assumes.
    return !viewer.renderInProgress
        && viewer.waitForRenderJobs(std::chrono::milliseconds(0), QStringLiteral("interop.idleCheck"));
}

int InteropBridge::addViewerOwnedLayer(GisViewer& viewer, std::unique_ptr<GisLayer> layer)
{
    return viewer.insertOwnedLayer(std::move(layer), nullptr);
}

void InteropBridge::clearViewer(GisViewer& viewer, bool all)
{
    // The viewer drops the layers first (and tells the host), waiting for
    // the running render inside; only then are the loaded layers freed.
    if (all)
        viewer.clearAll();
    else
        viewer.clearLayers();
    freeOwnedLayers(viewer);
}

void InteropBridge::freeOwnedLayers(GisViewer& viewer)
{
    releaseOwnedLayers(&viewer, &viewer, renderIdle(viewer), &viewer.retiredLayers);
    afterFreeingOwnedLayers(viewer);
}

void InteropBridge::freeOwnedLayer(GisViewer& viewer, const GisLayer* removed)
{
    if (!removed || viewer.mapLayerIndex(removed) >= 0)
        return;
    const bool safeToFree = renderIdle(viewer);
    {
        std::lock_guard lock(g_ownedLayersMutex);
        auto it = g_ownedLayers.find(&viewer);
        if (it == g_ownedLayers.end())
            return;
        std::vector<std::unique_ptr<GisLayer>>& owned = it->second;
        const auto found = std::find_if(owned.begin(), owned.end(),
            [removed](const std::unique_ptr<GisLayer>& layer) { return layer.get() == removed; });
        if (found == owned.end())
            return;
        std::unique_ptr<GisLayer> layer = std::move(*found);
        owned.erase(found);
        if (owned.empty())
            g_ownedLayers.erase(it);
        // Freed here, under the registry's lock, as the whole release frees.
        if (!safeToFree)
            viewer.retiredLayers.push_back(std::move(layer));
    }
    afterFreeingOwnedLayers(viewer);
}

void InteropBridge::afterFreeingOwnedLayers(GisViewer& viewer)
{
    // What was kept for the renderers of the layers freed goes with them,
    // and the pages they held go back to the system, once for all the layers
    // freed before the event loop turns.
    GisViewer::releaseEndedRendererCaches();
    viewer.freedMemoryToGiveBack = true;
    viewer.queueLayerChangeStep(false);
}

void InteropBridge::destroyViewer(GisViewer* viewer)
{
    if (!viewer)
        return;
    clearViewerEventBridge(viewer);
    clearViewerOverlayControls(viewer);
    QPointer<QMainWindow> window;
    {
        std::lock_guard lock(g_viewerWindowsMutex);
        window = g_viewerWindows.take(viewer);
    }
    // The viewer's destructor waits for its render jobs without a limit, so
    // its loaded layers are unread once it has gone.
    if (window)
        delete window.data();
    else
        delete viewer;
    releaseOwnedLayers(viewer, nullptr, true, nullptr);
    GisViewer::releaseEndedRendererCaches();
}

void InteropBridge::destroyWindow(QWidget* window)
{
    if (!window)
        return;
    // A viewer handed in as a window goes the viewer's way, so that its
    // registry entries (and loaded layers) do not outlive it and pass to a
    // later viewer at the same address.
    if (auto* viewer = qobject_cast<GisViewer*>(window)) {
        destroyViewer(viewer);
        return;
    }
    QList<GisViewer*> viewers;
    {
        std::lock_guard lock(g_viewerWindowsMutex);
        for (auto it = g_viewerWindows.begin(); it != g_viewerWindows.end();) {
            if (it.value() && static_cast<QWidget*>(it.value().data()) == window) {
                viewers.append(it.key());
                it = g_viewerWindows.erase(it);
            } else {
                ++it;
            }
        }
    }
    for (GisViewer* viewer : std::as_const(viewers)) {
        clearViewerEventBridge(viewer);
        clearViewerOverlayControls(viewer);
    }
    delete window;
    for (GisViewer* viewer : std::as_const(viewers))
        releaseOwnedLayers(viewer, nullptr, true, nullptr);
    GisViewer::releaseEndedRendererCaches();
}

bool InteropBridge::replaceLayerStyle(GisViewer& viewer, GisLayer& layer, const GisLayerStyle& style)
{
    bool replaced = false;
    {
        GisViewer::RenderInputMutation mutation(viewer, QStringLiteral("setLayerStyleJson"));
        // The mutation's wait is bounded; a job that outlived it may still be
        // reading the style, which then stays as it is.
        if (viewer.waitForRenderJobs(std::chrono::milliseconds(0), QStringLiteral("setLayerStyleJson"))) {
            layer.style() = style;
            replaced = true;
        }
    }
    // The mutation's end invalidates only when it is the outermost one.
    viewer.invalidateRenderCache(true, false);
    return replaced;
}

bool InteropBridge::changeRenderInput(
    GisViewer& viewer, const QString& reason, const std::function<void()>& change)
{
    bool changed = false;
    {
        GisViewer::RenderInputMutation mutation(viewer, reason);
        if (viewer.waitForRenderJobs(std::chrono::milliseconds(0), reason)) {
            change();
            changed = true;
        }
    }
    viewer.invalidateRenderCache(true, false);
    return changed;
}

void InteropBridge::changeLayer(GisViewer& viewer, const QString& reason, const std::function<void()>& change)
{
    {
        // Render threads read these members of the listed layers unlocked.
        GisViewer::RenderInputMutation mutation(viewer, reason);
        change();
    }
    viewer.invalidateRenderCache(true, false);
}

int InteropBridge::layerFeatureCount(const GisViewer& viewer, int index)
{
    if (index < 0 || index >= viewer.layers.size())
        return 0;
    const LayerEntry& entry = viewer.layers.at(index);
    const auto* vector = dynamic_cast<const Core::Layers::GisLayerVector*>(entry.layer);
    if (!vector)
        return 0;
    if (!entry.featureSource)
        return vector->count();
    // The rows the attribute calls read and the edits name, not the source's
    // own count: a source keyed by FID counts the features without a
    // geometry too, which take no row.
    const auto* gdalSource
        = dynamic_cast<const FeatureSources::GdalShapefileFeatureSource*>(entry.featureSource.get());
    return std::max(0, gdalSource ? gdalSource->layerRowCount() : entry.featureSource->featureCount());
}

int InteropBridge::hostFeatureIdOfHit(
    const GisViewer& viewer, const FeatureSources::FeatureHitTestResult& hit)
{
    return hit.isProviderFeature ? viewer.layerFeatureIdOfHit(hit) : hit.featureId;
}

QHash<QString, QVariant> InteropBridge::layerFeatureAttributes(const GisViewer& viewer, int index, int row)
{
    if (row < 0 || row >= layerFeatureCount(viewer, index))
        return {};
    const LayerEntry& entry = viewer.layers.at(index);
    const auto* vector = dynamic_cast<const Core::Layers::GisLayerVector*>(entry.layer);
    // A source with a locator table numbers its records as the layer numbers
    // its rows (drawable features in file order), reads the record directly
    // and caches it; the row's pending edits are laid over it as the layer
    // lays them over its own. Without that table its records are feature
    // ids, which are not rows: the layer reads the row (by feature id where
    // the format keeps them, else by reading up to it).
    const auto* gdalLayer = dynamic_cast<const Formats::Common::Gdal::GisLayerGdalVector*>(vector);
    const auto* gdalSource
        = dynamic_cast<const FeatureSources::GdalShapefileFeatureSource*>(entry.featureSource.get());
    if (gdalSource && gdalSource->usesFeatureLocatorTable()) {
        Formats::Common::Gdal::GisLayerGdalVector::ProviderRowEdit edit;
        if (gdalLayer) {
            edit = gdalLayer->providerRowEdit(row);
            if (edit.deleted)
                return {};
        }
        QHash<QString, QVariant> attributes = gdalSource->attributes(row);
        for (const auto& definition : vector->attributeDefinitions()) {
            if (definition.type == Core::Layers::Defs::GisAttributeType::DateTime)
                dateFromGdalText(attributes, definition.name);
        }
        for (auto it = edit.attributes.cbegin(); it != edit.attributes.cend(); ++it)
            attributes.insert(it.key(), it.value());
        return attributes;
    }
    return vector->attributesForRow(row);
}

} // namespace Quillmere::Viewer::Interop
