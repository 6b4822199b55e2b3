#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "gis/vector/GisLayerAbstract.h"

namespace gis {

// A registry of attached layers, kept hidden (nothing is drawn): it owns them, keeps their
// names unique, and holds the settings layers take from it (spatial index, default code pages)
// and the save-progress callback.
class GisViewer {
public:
    GisViewer();
    ~GisViewer();
    GisViewer(const GisViewer&) = delete;
    GisViewer& operator=(const GisViewer&) = delete;

    // Attaches and owns the layer: a layer without a name gets the file name of its path
    // (without directory and extension), made unique as "name [1]", "name [2]", ...; a name the
    // layer already had that another layer holds throws 0080. Opens the layer when it is not
    // open and applies the viewer's spatial-index setting. On an error the layer is freed and
    // nothing is attached.
    GisLayerAbstract& Add(std::unique_ptr<GisLayerAbstract> layer);
    // Detaches and frees the layer of that name (a..z ignoring case); 0081 when there is none.
    void Delete(std::string_view name);
    GisLayerAbstract* Get(std::string_view name) const;
    size_t LayerCount() const { return layers_.size(); }

    bool UseRTree() const { return useRTree_; }
    void SetUseRTree(bool on) { useRTree_ = on; }
    int DefaultCodePage() const { return defaultCodePage_; }
    void SetDefaultCodePage(int codePage) { defaultCodePage_ = codePage; }
    int DefaultOutCodePage() const { return defaultOutCodePage_; }
    void SetDefaultOutCodePage(int codePage) { defaultOutCodePage_ = codePage; }

    // Called during saves with the shapes written so far and the total; returning true asks the
    // save to stop.
    using SaveProgress =
        std::function<bool(const GisLayerAbstract& layer, int position, int count)>;
    void SetSaveProgress(SaveProgress callback) { saveProgress_ = std::move(callback); }
    bool ReportSaveProgress(const GisLayerAbstract& layer, int position, int count) const;

    // Told when a layer starts and ends loading.
    using LoadingNotice = std::function<void(const GisLayerAbstract& layer, bool started)>;
    void SetLoadingNotice(LoadingNotice callback) { loadingNotice_ = std::move(callback); }
    void NotifyLoading(const GisLayerAbstract& layer, bool started) const;

    // Another attached layer than `except` has that name (a..z compared ignoring case).
    bool NameTaken(std::string_view name, const GisLayerAbstract* except) const;
    // `base`, or "base [k]" with the smallest k from 1 that no layer has.
    std::string UniqueName(const std::string& base) const;

private:
    std::vector<std::unique_ptr<GisLayerAbstract>> layers_;
    bool useRTree_ = false;
    int defaultCodePage_ = 0;
    int defaultOutCodePage_ = 0;
    SaveProgress saveProgress_;
    LoadingNotice loadingNotice_;
};

// The file name of a path without directory and extension; '/' and '\' both separate.
std::string LayerNameFromPath(std::string_view path);

}  // namespace gis
