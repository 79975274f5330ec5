/*
 * Replaces libjpeg's virtual block arrays with arrays held in anonymous mappings aligned on 2 MiB
 * huge pages. This lets whole coefficient planes be read back and, while releasing, lets memory
 * behind the output pass be given back to the system. install swaps five memory-manager hooks and
 * keeps the library's realize, free-pool and self-destruct hooks, which the replacements call
 * after their own work. Every hook finds the store through client_data. Arrays are recorded on
 * request, mapped on realize, and dropped by pool or all at once. coarsePicture builds an
 * eighth-size image from the DC coefficients held.
 */
#include "jpegcoefficients.h"

#include <algorithm>
#include <cstdint>
#include <jerror.h>
#include <new>
#include <sys/mman.h>

namespace kelvora {

namespace {

// Two MiB: the unit every array's mapping is rounded to and aligned on.
constexpr std::size_t hugePage = std::size_t(2) << 20;

// Rows kept behind the ones the output pass reads: block smoothing looks two
// block rows of an iMCU (up to four each) back.
constexpr JDIMENSION keptBehind = 16;

// Example: 5 bytes in units of 4 gives 8; an exact multiple stays as it is.
std::size_t roundUp(std::size_t bytes, std::size_t unit)
{
    return (bytes + unit - 1) / unit * unit;
}

// Zeroed memory of `bytes` (whole huge pages) starting on a huge page, so
// that each page given back is a whole huge page; null when refused.
unsigned char* mapAligned(std::size_t bytes)
{
    // One extra huge page is mapped so that an aligned run of `bytes` always fits; the head before
    // it and the tail after it are unmapped. MAP_NORESERVE asks that no swap be reserved up front.
    void* raw = mmap(nullptr, bytes + hugePage, PROT_READ | PROT_WRITE,
                     MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    if (raw == MAP_FAILED)
        return nullptr;
    auto* start = static_cast<unsigned char*>(raw);
    // Example: a mapping starting 4096 bytes past a boundary leaves a head of 2 MiB less 4096 and
    // a tail of 4096. An aligned start leaves a head of 0 and the whole extra page as the tail.
    const std::size_t head =
        (hugePage - reinterpret_cast<std::uintptr_t>(start) % hugePage) % hugePage;
    if (head > 0)
        munmap(start, head);
    munmap(start + head + bytes, hugePage - head);
    // The huge-page hint is advice only; its result is not checked.
    madvise(start + head, bytes, MADV_HUGEPAGE);
    return start + head;
}

inline int clampSample(int v)
{
    return v < 0 ? 0 : (v > 255 ? 255 : v);
}

} // namespace

// One virtual block array: its shape and pool as requested and, once realized, its mapping and one
// pointer per row into it.
struct CoefficientStore::Array
{
    JDIMENSION blocksPerRow = 0;
    JDIMENSION rows = 0;
    // The most rows a single access may ask for; accessArray rejects larger counts.
    JDIMENSION maxAccess = 0;
    int pool = 0;
    std::size_t rowBytes = 0;
    // Whole huge pages, so that what is given back goes back whole.
    std::size_t mappedBytes = 0;
    unsigned char* blocks = nullptr;
    std::vector<JBLOCKROW> rowPointers;
    // Bytes from the start already given back.
    std::size_t released = 0;

    ~Array()
    {
        if (blocks)
            munmap(blocks, mappedBytes);
    }
};

CoefficientStore::CoefficientStore() = default;
CoefficientStore::~CoefficientStore() = default;

// client_data must point at this store whenever a hook runs.
CoefficientStore& CoefficientStore::of(j_common_ptr cinfo)
{
    return *static_cast<CoefficientStore*>(cinfo->client_data);
}

// Must run before any block array is requested, because accessArray treats every handle as one of
// this store's arrays.
void CoefficientStore::install(j_decompress_ptr cinfo)
{
    jpeg_memory_mgr* mem = cinfo->mem;
    libraryRealize_ = mem->realize_virt_arrays;
    libraryFreePool_ = mem->free_pool;
    librarySelfDestruct_ = mem->self_destruct;
    mem->request_virt_barray = requestArray;
    mem->realize_virt_arrays = realizeArrays;
    mem->access_virt_barray = accessArray;
    mem->free_pool = freePool;
    mem->self_destruct = selfDestruct;
}

jvirt_barray_ptr CoefficientStore::requestArray(j_common_ptr cinfo, int pool, boolean,
                                                JDIMENSION blocksPerRow, JDIMENSION rows,
                                                JDIMENSION maxAccess)
{
    // Our memory always starts zeroed, which is what a request to pre-zero
    // asks for.
    // The library's error exit leaves by longjmp, so never from inside a
    // catch block.
    CoefficientStore& store = of(cinfo);
    Array* array = nullptr;
    try {
        auto fresh = std::make_unique<Array>();
        fresh->blocksPerRow = blocksPerRow;
        fresh->rows = rows;
        fresh->maxAccess = maxAccess;
        fresh->pool = pool;
        store.arrays_.push_back(std::move(fresh));
        array = store.arrays_.back().get();
    } catch (const std::bad_alloc&) {
        // The failure is recorded before the library's error exit reports it.
        store.outOfMemory_ = true;
    }
    if (!array)
        ERREXIT1(cinfo, JERR_OUT_OF_MEMORY, 100);
    // The handle is this store's Array; accessArray casts it back.
    return reinterpret_cast<jvirt_barray_ptr>(array);
}

void CoefficientStore::realizeArrays(j_common_ptr cinfo)
{
    CoefficientStore& store = of(cinfo);
    for (const std::unique_ptr<Array>& array : store.arrays_) {
        // Arrays already mapped keep their memory on a later realize. The library then realizes
        // its own arrays.
        if (array->blocks)
            continue;
        array->rowBytes = std::size_t(array->blocksPerRow) * sizeof(JBLOCK);
        const std::size_t bytes = array->rowBytes * array->rows;
        // Example: 1000 blocks per row of 128-byte blocks over 50 rows is 6,400,000 bytes, rounded
        // to four huge pages, 8,388,608. An empty array still maps one page.
        array->mappedBytes = roundUp(std::max<std::size_t>(bytes, 1), hugePage);
        array->blocks = mapAligned(array->mappedBytes);
        bool ok = array->blocks != nullptr;
        if (ok) {
            try {
                array->rowPointers.resize(array->rows);
            } catch (const std::bad_alloc&) {
                ok = false;
            }
        }
        // If the mapping succeeded but the row pointers failed, the Array's destructor unmaps the
        // memory.
        if (!ok) {
            store.outOfMemory_ = true;
            ERREXIT1(cinfo, JERR_OUT_OF_MEMORY, 101);
        }
        for (JDIMENSION r = 0; r < array->rows; ++r)
            array->rowPointers[r] =
                reinterpret_cast<JBLOCKROW>(array->blocks + array->rowBytes * r);
    }
    store.libraryRealize_(cinfo);
}

JBLOCKARRAY CoefficientStore::accessArray(j_common_ptr cinfo, jvirt_barray_ptr handle,
                                          JDIMENSION start, JDIMENSION count, boolean writable)
{
    CoefficientStore& store = of(cinfo);
    auto* array = reinterpret_cast<Array*>(handle);
    // An access outside the array, larger than the declared maximum, or before realization ends
    // decoding through the error exit.
    if (!array->blocks || count > array->maxAccess || start > array->rows ||
        count > array->rows - start)
        ERREXIT(cinfo, JERR_BAD_VIRTUAL_ACCESS);
    // Only while releasing, and only on reads, memory more than keptBehind rows before the first
    // row asked for is given back in whole huge pages, from where the last release stopped.
    // Example: rowBytes 128,000 and start 40 give 24 rows, 3,072,000 bytes, which round down to
    // one page, 2,097,152.
    if (store.releasing_ && !writable && start > keptBehind) {
        const std::size_t behind = std::size_t(start - keptBehind) * array->rowBytes;
        const std::size_t whole = behind / hugePage * hugePage;
        if (whole > array->released) {
            madvise(array->blocks + array->released, whole - array->released, MADV_DONTNEED);
            array->released = whole;
        }
    }
    // A row whose memory may already have been given back is refused rather than read as zeros.
    if (std::size_t(start) * array->rowBytes < array->released)
        ERREXIT(cinfo, JERR_BAD_VIRTUAL_ACCESS);
    return array->rowPointers.data() + start;
}

void CoefficientStore::freePool(j_common_ptr cinfo, int pool)
{
    CoefficientStore& store = of(cinfo);
    // Dropping an Array unmaps its memory; the library then frees its own objects of that pool.
    std::erase_if(store.arrays_,
                  [pool](const std::unique_ptr<Array>& a) { return a->pool == pool; });
    store.libraryFreePool_(cinfo, pool);
}

void CoefficientStore::selfDestruct(j_common_ptr cinfo)
{
    CoefficientStore& store = of(cinfo);
    // Every array is dropped before the library tears itself down.
    store.releaseAll();
    store.librarySelfDestruct_(cinfo);
}

void CoefficientStore::releaseAll()
{
    arrays_.clear();
}

// Counts the used bytes of realized arrays, without the rounding, less what has been given back.
std::size_t CoefficientStore::heldBytes() const
{
    std::size_t total = 0;
    for (const std::unique_ptr<Array>& array : arrays_)
        if (array->blocks)
            total += array->rowBytes * array->rows -
                     std::min(array->released, array->rowBytes * array->rows);
    return total;
}

// Produces one pixel per 8 by 8 block. It is empty unless the image is grey, or three-component
// YCbCr or RGB, and there is exactly one array per component. Each array must also be realized,
// unreleased and large enough for its component's blocks.
QImage CoefficientStore::coarsePicture(j_decompress_ptr cinfo) const
{
    const int components = cinfo->num_components;
    const J_COLOR_SPACE space = cinfo->jpeg_color_space;
    const bool grey = space == JCS_GRAYSCALE && components == 1;
    const bool colour = (space == JCS_YCbCr || space == JCS_RGB) && components == 3;
    if ((!grey && !colour) || arrays_.size() != std::size_t(components))
        return {};
    struct Plane
    {
        const Array* array;
        const jpeg_component_info* info;
        int quant;
    };
    Plane planes[3];
    for (int c = 0; c < components; ++c) {
        const jpeg_component_info& info = cinfo->comp_info[c];
        const Array* array = arrays_[std::size_t(c)].get();
        if (!array->blocks || array->released > 0 || array->blocksPerRow < info.width_in_blocks ||
            array->rows < info.height_in_blocks || info.width_in_blocks == 0 ||
            info.height_in_blocks == 0)
            return {};
        // quantval[0] is the DC step. A component with no table gets 0, which yields a flat 128.
        planes[c] = {array, &info, info.quant_table ? int(info.quant_table->quantval[0]) : 0};
    }
    // Example: a 1000 by 601 image gives 125 by 76.
    const int width = int((cinfo->image_width + 7) / 8);
    const int height = int((cinfo->image_height + 7) / 8);
    QImage out(width, height, QImage::Format_RGB32);
    if (out.isNull())
        return {};
    const int hMax = cinfo->max_h_samp_factor;
    const int vMax = cinfo->max_v_samp_factor;
    int samples[3] = {128, 128, 128};
    for (int y = 0; y < height; ++y) {
        const JBLOCK* rows[3];
        for (int c = 0; c < components; ++c) {
            const Plane& p = planes[c];
            // A subsampled component's block row is scaled by its factor over the largest one;
            // with a factor of 1 out of 2, output row 9 reads block row 4. The clamp keeps the
            // index within the component's last block row.
            const JDIMENSION by = std::min<JDIMENSION>(
                JDIMENSION(y) * JDIMENSION(p.info->v_samp_factor) / JDIMENSION(vMax),
                p.info->height_in_blocks - 1);
            rows[c] = p.array->rowPointers[by];
        }
        auto* line = reinterpret_cast<std::uint32_t*>(out.scanLine(y));
        for (int x = 0; x < width; ++x) {
            for (int c = 0; c < components; ++c) {
                const Plane& p = planes[c];
                const JDIMENSION bx = std::min<JDIMENSION>(
                    JDIMENSION(x) * JDIMENSION(p.info->h_samp_factor) / JDIMENSION(hMax),
                    p.info->width_in_blocks - 1);
                // A block of only its DC coefficient is flat at DC x Q / 8.
                const int dc = rows[c][bx][0] * p.quant;
                // Example: DC 20 with Q 16 gives 320, then (324 >> 3) = 40, plus 128 is 168.
                samples[c] = clampSample(((dc + 4) >> 3) + 128);
            }
            // Grey fills all three channels from one sample; RGB takes the three samples as they
            // are.
            int r = samples[0], g = samples[0], b = samples[0];
            if (colour && space == JCS_RGB) {
                g = samples[1];
                b = samples[2];
            } else if (colour) {
                // JFIF's conversion, in 16-bit fixed point.
                const int cb = samples[1] - 128;
                const int cr = samples[2] - 128;
                // Example: cr 10 adds (918810 + 32768) >> 16 = 14 to red.
                r = clampSample(samples[0] + ((91881 * cr + 32768) >> 16));
                g = clampSample(samples[0] + ((-22554 * cb - 46802 * cr + 32768) >> 16));
                b = clampSample(samples[0] + ((116130 * cb + 32768) >> 16));
            }
            // An opaque pixel in Format_RGB32 order, with red in bits 16 to 23.
            line[x] =
                0xff000000u | (std::uint32_t(r) << 16) | (std::uint32_t(g) << 8) | std::uint32_t(b);
        }
    }
    return out;
}

} // namespace kelvora
