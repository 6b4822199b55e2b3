#pragma once

#include <string>

#include "gis/core/Geometry.h"
#include "gis/vector/GisCoordinateSystem.h"

namespace gis {

class GisViewer;

// What every layer has: its main file, its name (unique among the layers of one viewer), its
// extent, coordinate system, code pages, the modified flag, and the open and save sequence.
// Formats fill in the steps (OpenFiles, SaveData, ...).
class GisLayerAbstract {
public:
    virtual ~GisLayerAbstract();
    GisLayerAbstract(const GisLayerAbstract&) = delete;
    GisLayerAbstract& operator=(const GisLayerAbstract&) = delete;

    // The main file, stored as given (Open makes it absolute).
    const std::string& Path() const { return path_; }
    void SetPath(std::string path) { path_ = std::move(path); }

    // Empty until the layer is attached to a viewer. Setting a name another layer of the same
    // viewer has (a..z compared ignoring case) throws 0080.
    const std::string& Name() const { return name_; }
    void SetName(std::string name);

    ExtentRect Extent() const { return extent_; }
    const GisCoordinateSystem& CS() const { return cs_; }
    void SetCS(GisCoordinateSystem cs) { cs_ = std::move(cs); }

    bool Modified() const { return modified_; }
    void SetModified(bool value) { modified_ = value; }

    // Code pages of the file and of the program's strings; 0 means the viewer's, and where that
    // is 0 too, the defaults (Windows-1250 for files, UTF-8 for the program).
    int CodePage() const { return codePage_; }
    void SetCodePage(int codePage) { codePage_ = codePage; }
    int OutCodePage() const { return outCodePage_; }
    void SetOutCodePage(int codePage) { outCodePage_ = codePage; }
    int EffectiveCodePage() const;
    int EffectiveOutCodePage() const;

    // The viewer the layer is attached to (not owned), or null.
    GisViewer* Viewer() const { return viewer_; }
    bool IsOpen() const { return open_; }

    // Reads the layer's files once: path made absolute, the format's files, the spatial index
    // rule, the extent check (0082 for values beyond 1e100; an inverted extent is recomputed
    // from the shapes), "<Path>.prj" as coordinate system when it exists. Clears Modified.
    void Open();

    // Creates new empty files for the layer (format-specific); the plain layer only takes the
    // path and extent.
    virtual void Build(const std::string& path, const ExtentRect& extent, ShapeType kind);

    // Saves the data when the layer is modified.
    void SaveAll();

    // Switches the spatial index (layers without one ignore it).
    virtual void SetUseRTree(bool on);
    virtual bool UseRTree() const { return false; }

protected:
    GisLayerAbstract();

    void SetExtent(const ExtentRect& extent) { extent_ = extent; }
    void MarkOpen(bool open) { open_ = open; }

    // Format steps of Open and SaveAll.
    virtual void OpenFiles() {}
    virtual void AfterOpenFiles() {}
    virtual void RecomputeExtent() {}
    virtual void SaveData() {}

private:
    friend class GisViewer;

    std::string path_;
    std::string name_;
    ExtentRect extent_ = EmptyExtent;
    GisCoordinateSystem cs_;
    bool modified_ = false;
    bool open_ = false;
    int codePage_ = 0;
    int outCodePage_ = 0;
    GisViewer* viewer_ = nullptr;
};

}  // namespace gis
