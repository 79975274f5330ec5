#pragma once

#include <QImage>
#include <cstddef>
#include <cstdio>
#include <memory>
#include <vector>

// jpeglib.h needs FILE and size_t declared before it.
#include <jpeglib.h>

namespace kelvora {

// Holds the coefficients of a JPEG decoded in several scans (progressive
// files) in memory of our own instead of the library's, through the
// library's memory manager hooks for its whole-image block arrays. Two gains:
// the final output pass gives back the rows it has passed, so that the
// coefficients and the pixels are never both whole at once; and the first
// scan can be shown from the DC coefficients before the last one is read.
class CoefficientStore
{
public:
    CoefficientStore();
    ~CoefficientStore();
    CoefficientStore(const CoefficientStore&) = delete;
    CoefficientStore& operator=(const CoefficientStore&) = delete;

    // Takes over the block arrays of `cinfo`, whose client_data must point
    // to this store for as long as the library runs. Call after the header
    // is read and before jpeg_start_decompress.
    void install(j_decompress_ptr cinfo);
    // From now on, rows before the ones the library reads are given back;
    // call just before the final output pass.
    void releaseBehind() { releasing_ = true; }
    // Whether the library failed because memory for the arrays was refused.
    bool outOfMemory() const { return outOfMemory_; }

    // The picture at 1/8 of its size (rounded up) from the DC coefficients
    // read so far, one pixel for each 8 x 8 block; a component not yet in
    // any scan counts as mid-grey. Null for colour spaces shown only once
    // decoded (CMYK, YCCK) or block arrays not laid out as expected.
    QImage coarsePicture(j_decompress_ptr cinfo) const;

    // The bytes of coefficients held now.
    std::size_t heldBytes() const;

private:
    struct Array;

    static jvirt_barray_ptr requestArray(j_common_ptr cinfo, int pool, boolean preZero,
                                         JDIMENSION blocksPerRow, JDIMENSION rows,
                                         JDIMENSION maxAccess);
    static void realizeArrays(j_common_ptr cinfo);
    static JBLOCKARRAY accessArray(j_common_ptr cinfo, jvirt_barray_ptr array, JDIMENSION start,
                                   JDIMENSION count, boolean writable);
    static void freePool(j_common_ptr cinfo, int pool);
    static void selfDestruct(j_common_ptr cinfo);
    static CoefficientStore& of(j_common_ptr cinfo);

    void releaseAll();

    std::vector<std::unique_ptr<Array>> arrays_;
    // The library's own methods, for everything but the block arrays.
    void (*libraryRealize_)(j_common_ptr) = nullptr;
    void (*libraryFreePool_)(j_common_ptr, int) = nullptr;
    void (*librarySelfDestruct_)(j_common_ptr) = nullptr;
    bool releasing_ = false;
    bool outOfMemory_ = false;
};

} // namespace kelvora
