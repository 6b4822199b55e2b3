#include "gis/vector/GisRTree.h"

#include <algorithm>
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

constexpr ExtentRect kNoBox = EmptyExtent;

constexpr char kMagic[8] = {'T', 'R', 'S', 'R', 'T', 'R', 'E', 'E'};
constexpr std::uint32_t kVersion = 1;

BgBox ToBox(const ExtentRect& e) {
    return BgBox(BgPoint(e.XMin, e.YMin), BgPoint(e.XMax, e.YMax));
}

ExtentRect ToExtent(const BgBox& b) {
    return {b.min_corner().get<0>(), b.min_corner().get<1>(), b.max_corner().get<0>(),
            b.max_corner().get<1>()};
}

bool IsEntered(const BgBox& b) {
    return IsValidExtent(ToExtent(b));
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

// The entered box of each uid: the tree's leaves hold uids alone and read their boxes here
// (a leaf entry of 4 bytes instead of 40). By uid in an array while the uids are about as
// dense as a layer's (1, 2, 3, ...); any uid far beyond the entries (or negative, as a
// foreign index file may hold) in a hash map, whose nodes stay put. A uid's box must not
// change while the tree holds the uid: it is how the tree finds it.
class BoxStore {
public:
    const BgBox* Find(int uid) const {
        if (uid >= 0 && static_cast<size_t>(uid) < dense_.size()) {
            const BgBox& box = dense_[static_cast<size_t>(uid)];
            if (IsEntered(box))
                return &box;
        }
        // A uid the array has grown over since its entry went to the map stays there.
        if (sparse_.empty())
            return nullptr;
        const auto it = sparse_.find(uid);
        return it == sparse_.end() ? nullptr : &it->second;
    }
    // The box of a uid the tree holds.
    const BgBox& At(int uid) const { return *Find(uid); }
    // Enters a valid box for a uid that has none (in either place).
    void Add(int uid, const ExtentRect& box) {
        ++count_;
        if (uid >= 0 && static_cast<size_t>(uid) < dense_.size()) {
            dense_[static_cast<size_t>(uid)] = ToBox(box);
            return;
        }
        if (uid >= 0 && static_cast<size_t>(uid) < 2 * count_ + 1024) {
            // Grown by a quarter at a time: the array is most of what the index keeps per
            // entry besides the tree.
            const auto need = static_cast<size_t>(uid) + 1;
            if (need > dense_.capacity())
                dense_.reserve(std::max(need, dense_.capacity() + dense_.capacity() / 4));
            dense_.resize(need, ToBox(kNoBox));
            dense_[static_cast<size_t>(uid)] = ToBox(box);
            return;
        }
        sparse_.emplace(uid, ToBox(box));
    }
    void Erase(int uid) {
        --count_;
        if (uid >= 0 && static_cast<size_t>(uid) < dense_.size() &&
            IsEntered(dense_[static_cast<size_t>(uid)])) {
            dense_[static_cast<size_t>(uid)] = ToBox(kNoBox);
        } else {
            sparse_.erase(uid);
        }
    }
    void Clear() {
        dense_ = {};
        sparse_ = {};
        count_ = 0;
    }
    size_t Size() const { return count_; }
    // Each entry in turn: the dense ones by uid, then the others.
    template <typename F>
    void ForEach(F&& f) const {
        for (size_t uid = 0; uid < dense_.size(); ++uid) {
            if (IsEntered(dense_[uid]))
                f(static_cast<int>(uid), ToExtent(dense_[uid]));
        }
        for (const auto& [uid, box] : sparse_)
            f(uid, ToExtent(box));
    }

private:
    std::vector<BgBox> dense_;  // kNoBox where a uid has no entry
    std::unordered_map<int, BgBox> sparse_;
    size_t count_ = 0;
};

// The tree's view of a leaf entry (a uid): its box in the store.
struct BoxOfUid {
    using result_type = const BgBox&;
    const BoxStore* boxes = nullptr;
    result_type operator()(int uid) const { return boxes->At(uid); }
};

// Quadratic splits of at most 16 entries a node, as the index always had (its order of
// answers follows from them). The run-time parameters give nodes whose entries are held in
// arrays of their own size instead of a fixed 17 of the largest kind: a leaf of uids is then
// a tenth of a node of boxes.
using Tree = bgi::rtree<int, bgi::dynamic_quadratic, BoxOfUid>;
constexpr size_t kMaxNodeEntries = 16;

Tree MakeTree(const BoxStore& boxes) {
    return Tree(bgi::dynamic_quadratic(kMaxNodeEntries), BoxOfUid{&boxes});
}

struct GisRTree::Impl {
    BoxStore boxes;  // before the tree, which reads it
    Tree tree = MakeTree(boxes);
};

GisRTree::GisRTree() : impl_(std::make_unique<Impl>()) {}
GisRTree::~GisRTree() = default;

void GisRTree::Insert(int uid, const ExtentRect& box) {
    Remove(uid);
    if (!IsValidExtent(box))
        return;
    impl_->boxes.Add(uid, box);
    impl_->tree.insert(uid);
}

void GisRTree::Remove(int uid) {
    if (impl_->boxes.Find(uid) == nullptr)
        return;
    impl_->tree.remove(uid);
    impl_->boxes.Erase(uid);
}

void GisRTree::Load(std::vector<std::pair<int, ExtentRect>> entries) {
    // The packing takes the entries in the order of a hash map of them, as it always did, so
    // the index's layout (its order of answers) does not change with the box store.
    std::unordered_map<int, ExtentRect> unique;
    unique.reserve(entries.size());
    for (const auto& [uid, box] : entries) {
        if (!IsValidExtent(box))
            continue;
        if (!unique.emplace(uid, box).second) {
            // A uid given twice keeps its last box.
            unique[uid] = box;
        }
    }
    std::vector<int> uids;
    uids.reserve(unique.size());
    impl_->tree.clear();
    impl_->boxes.Clear();
    for (const auto& [uid, box] : unique) {
        uids.push_back(uid);
        impl_->boxes.Add(uid, box);
    }
    impl_->tree = Tree(uids.begin(), uids.end(), bgi::dynamic_quadratic(kMaxNodeEntries),
                       BoxOfUid{&impl_->boxes});
}

void GisRTree::Clear() {
    impl_->tree.clear();
    impl_->boxes.Clear();
}

size_t GisRTree::Size() const {
    return impl_->boxes.Size();
}

std::optional<ExtentRect> GisRTree::Entry(int uid) const {
    const BgBox* box = impl_->boxes.Find(uid);
    if (box == nullptr)
        return std::nullopt;
    return ToExtent(*box);
}

void GisRTree::Query(const ExtentRect& box, std::vector<int>& uids) const {
    uids.clear();
    if (!IsValidExtent(box))
        return;
    impl_->tree.query(bgi::intersects(ToBox(box)), boost::make_function_output_iterator(
                                                       [&uids](int uid) { uids.push_back(uid); }));
}

void GisRTree::SaveFile(const std::filesystem::path& path) const {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    if (!out)
        throw std::runtime_error("cannot write " + path.string());
    out.write(kMagic, sizeof kMagic);
    Put<std::uint32_t>(out, kVersion);
    Put<std::int64_t>(out,
                      std::filesystem::file_time_type::clock::now().time_since_epoch().count());
    Put<std::uint32_t>(out, static_cast<std::uint32_t>(impl_->boxes.Size()));
    impl_->boxes.ForEach([&out](int uid, const ExtentRect& box) {
        Put<std::int32_t>(out, uid);
        Put<double>(out, box.XMin);
        Put<double>(out, box.YMin);
        Put<double>(out, box.XMax);
        Put<double>(out, box.YMax);
    });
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
