/*
 * Keeps the attached layers in one owning vector and finds them by a linear scan of their names,
 * ignoring ASCII case. Add settles the name, links the layer to the viewer, opens it and stores it
 * last, so lookups never meet a layer that failed to open. Progress and loading notices are passed
 * on to callbacks that may be unset.
 */
#include "gis/vector/GisViewer.h"

#include "gis/core/GisException.h"
#include "gis/core/TextCompare.h"

namespace gis {

GisViewer::GisViewer() = default;
GisViewer::~GisViewer() = default;

std::string LayerNameFromPath(std::string_view path) {
    const size_t slash = path.find_last_of("/\\");
    std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
    // Searched after the directory is cut off, so "a.b/roads" stays "roads"; only the last
    // extension goes: "x.tar.gz" gives "x.tar".
    const size_t dot = name.find_last_of('.');
    if (dot != std::string_view::npos)
        name = name.substr(0, dot);
    return std::string(name);
}

GisLayerAbstract& GisViewer::Add(std::unique_ptr<GisLayerAbstract> layer) {
    if (!layer)
        throw GisException(GisError::LayerNotExist, "");
    if (layer->name_.empty()) {
        layer->name_ = UniqueName(LayerNameFromPath(layer->Path()));
    } else if (NameTaken(layer->name_, nullptr)) {
        throw GisException(GisError::LayerExists, layer->name_);
    }
    // Set before Open, so the layer can reach the viewer's settings while it opens; undone if
    // opening throws.
    layer->viewer_ = this;
    try {
        if (!layer->IsOpen())
            layer->Open();
        layer->SetUseRTree(useRTree_);
    } catch (...) {
        layer->viewer_ = nullptr;
        throw;
    }
    layers_.push_back(std::move(layer));
    return *layers_.back();
}

void GisViewer::Delete(std::string_view name) {
    for (auto it = layers_.begin(); it != layers_.end(); ++it) {
        if (EqualsIgnoreCaseAscii((*it)->Name(), name)) {
            // Frees the layer and invalidates `it`, hence the immediate return.
            layers_.erase(it);
            return;
        }
    }
    throw GisException(GisError::LayerNotExist, name);
}

GisLayerAbstract* GisViewer::Get(std::string_view name) const {
    for (const auto& layer : layers_) {
        if (EqualsIgnoreCaseAscii(layer->Name(), name))
            return layer.get();
    }
    return nullptr;
}

bool GisViewer::ReportSaveProgress(const GisLayerAbstract& layer, int position, int count) const {
    return saveProgress_ ? saveProgress_(layer, position, count) : false;
}

void GisViewer::NotifyLoading(const GisLayerAbstract& layer, bool started) const {
    if (loadingNotice_)
        loadingNotice_(layer, started);
}

bool GisViewer::NameTaken(std::string_view name, const GisLayerAbstract* except) const {
    for (const auto& layer : layers_) {
        if (layer.get() != except && EqualsIgnoreCaseAscii(layer->Name(), name))
            return true;
    }
    return false;
}

std::string GisViewer::UniqueName(const std::string& base) const {
    if (!NameTaken(base, nullptr))
        return base;
    // With "roads" and "Roads [1]" attached, base "roads" gives "roads [2]".
    for (int k = 1;; ++k) {
        std::string candidate = base + " [" + std::to_string(k) + "]";
        if (!NameTaken(candidate, nullptr))
            return candidate;
    }
}

}  // namespace gis
