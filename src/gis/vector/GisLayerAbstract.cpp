/*
 * Runs the open sequence common to the layer formats and settles names and code pages against the
 * viewer. Open calls the format's steps in a fixed order: files, follow-up work, extent check or
 * recomputation, then the coordinate system. The own setting of a layer wins over the viewer's,
 * and the viewer's over the built-in default.
 */
#include "gis/vector/GisLayerAbstract.h"

#include <cmath>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "gis/core/CodePage.h"
#include "gis/core/FileNames.h"
#include "gis/core/GisException.h"
#include "gis/vector/GisViewer.h"

namespace gis {

namespace {

// NaN is tested by itself because comparisons with it are false, which also keeps it from counting
// as inverted in Open.
bool ExceedsMagnitude(double v) {
    return std::isnan(v) || std::fabs(v) > 1e100;
}

}  // namespace

GisLayerAbstract::GisLayerAbstract() = default;
GisLayerAbstract::~GisLayerAbstract() = default;

void GisLayerAbstract::SetName(std::string name) {
    // Checked before the assignment, so a refused name leaves the old one in place.
    if (viewer_ != nullptr && viewer_->NameTaken(name, this)) {
        throw GisException(GisError::LayerExists, name);
    }
    name_ = std::move(name);
}

int GisLayerAbstract::EffectiveCodePage() const {
    if (codePage_ != 0)
        return codePage_;
    if (viewer_ != nullptr && viewer_->DefaultCodePage() != 0)
        return viewer_->DefaultCodePage();
    return DefaultFileCodePage;
}

int GisLayerAbstract::EffectiveOutCodePage() const {
    if (outCodePage_ != 0)
        return outCodePage_;
    if (viewer_ != nullptr && viewer_->DefaultOutCodePage() != 0) {
        return viewer_->DefaultOutCodePage();
    }
    return CodePageUtf8;
}

void GisLayerAbstract::Open() {
    if (open_)
        return;
    // The destructor sends the closing notice on failure too, after open_ has its final value.
    struct LoadingNotice {
        const GisLayerAbstract& layer;
        explicit LoadingNotice(const GisLayerAbstract& l) : layer(l) {
            if (layer.viewer_)
                layer.viewer_->NotifyLoading(layer, true);
        }
        ~LoadingNotice() {
            if (layer.viewer_)
                layer.viewer_->NotifyLoading(layer, false);
        }
    } notice(*this);

    // Set before the steps run, so that a nested Open returns at once; the handler below takes it
    // back, and a failed Open can be tried again.
    open_ = true;
    try {
        if (!path_.empty()) {
            path_ =
                std::filesystem::absolute(std::filesystem::path(path_)).lexically_normal().string();
        }
        OpenFiles();
        AfterOpenFiles();

        const bool inverted = extent_.XMin > extent_.XMax || extent_.YMin > extent_.YMax;
        if (!inverted && (ExceedsMagnitude(extent_.XMin) || ExceedsMagnitude(extent_.YMin) ||
                          ExceedsMagnitude(extent_.XMax) || ExceedsMagnitude(extent_.YMax))) {
            throw GisException(GisError::LayerBadExtent, name_.empty() ? path_ : name_);
        }
        if (inverted)
            RecomputeExtent();

        if (!path_.empty()) {
            const std::filesystem::path prj = ResolveFileName(path_ + ".prj");
            std::error_code ec;
            // Without the file, a system set earlier stays.
            if (std::filesystem::is_regular_file(prj, ec)) {
                std::ifstream in(prj, std::ios::binary);
                std::ostringstream text;
                text << in.rdbuf();
                cs_ = GisCoordinateSystem::FromDefinition(text.str());
            }
        }
        // Comes last because the format's steps may have set the flag while loading.
        modified_ = false;
    } catch (...) {
        open_ = false;
        throw;
    }
}

void GisLayerAbstract::Build(const std::string& path, const ExtentRect& extent, ShapeType) {
    path_ = path;
    extent_ = extent;
}

void GisLayerAbstract::SaveAll() {
    if (modified_)
        SaveData();
}

void GisLayerAbstract::SetUseRTree(bool) {}

}  // namespace gis
