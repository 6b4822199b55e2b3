/*
 * Keeps a box for each uid in a Boost R-tree and answers which uids have boxes meeting a query
 * box. A hash map beside the tree records the box entered under each uid; both change together, so
 * they hold the same entries. Saving writes the map rather than the tree, and loading reads the
 * entries back and rebuilds both through Load.
 */
#include "gis/vector/GisRTree.h"

#include <boost/geometry.hpp>
#include <boost/geometry/index/rtree.hpp>
#include <boost/iterator/function_output_iterator.hpp>
#include <cstring>
#include <fstream>
#include <stdexcept>
#include <unordered_map>

namespace gis {

namespace bg = boost::geometry;
namespace bgi = boost::geometry::index;

namespace {

using BgPoint = bg::model::point<double, 2, bg::cs::cartesian>;
using BgBox = bg::model::box<BgPoint>;
using Value = std::pair<BgBox, int>;

constexpr char kMagic[8] = {'T', 'R', 'S', 'R', 'T', 'R', 'E', 'E'};
constexpr std::uint32_t kVersion = 1;

BgBox ToBox(const ExtentRect& e) {
    return BgBox(BgPoint(e.XMin, e.YMin), BgPoint(e.XMax, e.YMax));
}

template <typename T>
void Put(std::ostream& out, T value) {
    // Values go out in the machine's own byte order, without padding between them, so Get must
    // read the same types in the same sequence.
    char bytes[sizeof(T)];
    std::memcpy(bytes, &value, sizeof(T));
    out.write(bytes, sizeof(T));
}

template <typename T>
bool Get(std::istream& in, T& value) {
    char bytes[sizeof(T)];
    if (!in.read(bytes, sizeof(T)))
        return false;
    std::memcpy(&value, bytes, sizeof(T));
    return true;
}

}  // namespace

struct GisRTree::Impl {
    // Removal here needs a value equal to the stored one, box included, which is why the map below
    // must keep the exact box.
    bgi::rtree<Value, bgi::quadratic<16>> tree;
    std::unordered_map<int, ExtentRect> boxes;  // the entered box of each uid, for removal
};

GisRTree::GisRTree() : impl_(std::make_unique<Impl>()) {}
GisRTree::~GisRTree() = default;

// Replaces an earlier entry of the uid. With an invalid box the old entry is still dropped, so the
// uid ends up absent.
void GisRTree::Insert(int uid, const ExtentRect& box) {
    Remove(uid);
    if (!IsValidExtent(box))
        return;
    impl_->tree.insert(Value(ToBox(box), uid));
    impl_->boxes.emplace(uid, box);
}

void GisRTree::Remove(int uid) {
    const auto it = impl_->boxes.find(uid);
    if (it == impl_->boxes.end())
        return;
    impl_->tree.remove(Value(ToBox(it->second), uid));
    impl_->boxes.erase(it);
}

// Replaces the whole content. Entries with invalid boxes are skipped, so they don't displace an
// earlier valid box of the same uid.
void GisRTree::Load(std::vector<std::pair<int, ExtentRect>> entries) {
    std::vector<Value> values;
    values.reserve(entries.size());
    impl_->boxes.clear();
    impl_->boxes.reserve(entries.size());
    for (const auto& [uid, box] : entries) {
        if (!IsValidExtent(box))
            continue;
        if (!impl_->boxes.emplace(uid, box).second) {
            // A uid given twice keeps its last box.
            impl_->boxes[uid] = box;
        }
    }
    // Built from the map, not from the input, so a repeated uid enters the tree once.
    for (const auto& [uid, box] : impl_->boxes)
        values.emplace_back(ToBox(box), uid);
    // The range constructor packs the tree in bulk, which is faster than single inserts.
    impl_->tree = bgi::rtree<Value, bgi::quadratic<16>>(values.begin(), values.end());
}

void GisRTree::Clear() {
    impl_->tree.clear();
    impl_->boxes.clear();
}

size_t GisRTree::Size() const {
    return impl_->boxes.size();
}

std::optional<ExtentRect> GisRTree::Entry(int uid) const {
    const auto it = impl_->boxes.find(uid);
    if (it == impl_->boxes.end())
        return std::nullopt;
    return it->second;
}

// Touching boxes count as meeting. Earlier content of the list is discarded, even when the query
// box is invalid; the order is the tree's own.
void GisRTree::Query(const ExtentRect& box, std::vector<int>& uids) const {
    uids.clear();
    if (!IsValidExtent(box))
        return;
    impl_->tree.query(bgi::intersects(ToBox(box)),
                      boost::make_function_output_iterator(
                          [&uids](const Value& v) { uids.push_back(v.second); }));
}

void GisRTree::SaveFile(const std::filesystem::path& path) const {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    if (!out)
        throw std::runtime_error("cannot write " + path.string());
    out.write(kMagic, sizeof kMagic);
    Put<std::uint32_t>(out, kVersion);
    Put<std::int64_t>(out,
                      std::filesystem::file_time_type::clock::now().time_since_epoch().count());
    // The header takes 8 + 4 + 8 + 4 = 24 bytes and each entry 4 + 4 * 8 = 36, so ten entries make
    // 384 bytes.
    Put<std::uint32_t>(out, static_cast<std::uint32_t>(impl_->boxes.size()));
    for (const auto& [uid, box] : impl_->boxes) {
        Put<std::int32_t>(out, uid);
        Put<double>(out, box.XMin);
        Put<double>(out, box.YMin);
        Put<double>(out, box.XMax);
        Put<double>(out, box.YMax);
    }
    // Buffered write errors may surface only at the flush, so the stream is tested after it.
    if (!out.flush())
        throw std::runtime_error("cannot write " + path.string());
}

// On false, the index and storedDate are unchanged, because both are set only after the last entry
// was read.
bool GisRTree::LoadFile(const std::filesystem::path& path, std::int64_t& storedDate) {
    std::ifstream in(path, std::ios::binary);
    if (!in)
        return false;
    char magic[8];
    std::uint32_t version = 0, count = 0;
    std::int64_t date = 0;
    if (!in.read(magic, sizeof magic) || std::memcmp(magic, kMagic, sizeof magic) != 0)
        return false;
    if (!Get(in, version) || version != kVersion || !Get(in, date) || !Get(in, count))
        return false;
    std::vector<std::pair<int, ExtentRect>> entries;
    // Limits the memory reserved on the word of the header: a count of 5,000,000 reserves
    // 1,048,576 entries, and the vector grows if more really follow.
    entries.reserve(std::min<std::uint32_t>(count, 1u << 20));
    for (std::uint32_t i = 0; i < count; ++i) {
        std::int32_t uid = 0;
        ExtentRect box;
        if (!Get(in, uid) || !Get(in, box.XMin) || !Get(in, box.YMin) || !Get(in, box.XMax) ||
            !Get(in, box.YMax)) {
            return false;
        }
        entries.emplace_back(uid, box);
    }
    Load(std::move(entries));
    storedDate = date;
    return true;
}

}  // namespace gis
