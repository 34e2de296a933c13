#include "exchange/changes.h"

#include <kkmplatform.h>

#include <algorithm>
#include <cstring>

#include "exchange/find_goods.h"

namespace {

static_assert(ImagePartSize == GoodsTransferSize && ImagePartSize == KKM_NAME_SIZE);

// What follows the end of a text field carries nothing: cleared, so that it cannot differ.
void ClearAfterEnd(uint8_t *field, size_t size) {
    const void *end = std::memchr(field, 0, size);
    if (end == nullptr) return;
    const size_t len = static_cast<size_t>(static_cast<const uint8_t *>(end) - field);
    std::memset(field + len, 0, size - len);
}

// An item as it travels: the barcode up to its end, the name up to its end in code page 866.
ImageItem OnTheLine(const ImageItem &item) {
    ImageItem out = item;
    if (out.Empty()) return ImageItem::Nothing();
    ClearAfterEnd(out.goods + KKM_GT_BARCODE, KKM_BARCODE_SIZE);
    if (out.name[0] != ImageNoItem) {
        ClearAfterEnd(out.name, ImagePartSize);
        auto *name = reinterpret_cast<char *>(out.name);
        AnsiToOemBuff(name, name, ImagePartSize);
    }
    return out;
}

}  // namespace

CatalogueItems CatalogueItems::Of(const std::vector<GoodsRecord> &records) {
    CatalogueItems c;
    c.records_ = records;
    c.index_.fill(-1);
    for (size_t i = 0; i < c.records_.size(); ++i) {
        const int code = c.records_[i].code;
        if (code >= 0 && code < ImageItemCount && c.index_[static_cast<size_t>(code)] < 0)
            c.index_[static_cast<size_t>(code)] = static_cast<int32_t>(i);
    }
    return c;
}

CatalogueItems CatalogueItems::Read() {
    std::vector<GoodsRecord> records;
    if (GoodsFile file = OpenGoodsFile("rb")) {
        ScanGoodsFile(file.get(), [&](const GoodsRecord &r, int32_t) {
            // Only the first record of a code in the range answers a load.
            if (r.code >= 0 && r.code < ImageItemCount) records.push_back(r);
            return true;
        });
    }
    return Of(records);
}

ImageItem CatalogueItems::LineItem(int item) const {
    if (item < 0 || item >= ImageItemCount || index_[static_cast<size_t>(item)] < 0)
        return ImageItem::Nothing();
    const GoodsRecord &r = records_[static_cast<size_t>(index_[static_cast<size_t>(item)])];
    uint8_t goods[GoodsTransferSize];
    FillGoodsTransfer(r, goods);
    // The name as FindGoods answers a name load: zero-padded to 24 bytes.
    uint8_t name[ImagePartSize] = {};
    std::memcpy(name, r.name, strnlen(r.name, ImagePartSize));
    // A barcode that begins with 0xFF would empty the item in the register.
    if (goods[0] == ImageNoItem) return ImageItem::Nothing();
    return ImageItem::Of(name, goods);
}

bool SameOnTheLine(const ImageItem &a, const ImageItem &b) {
    if (!a.known || !b.known) return false;
    const ImageItem x = OnTheLine(a), y = OnTheLine(b);
    return std::memcmp(x.goods, y.goods, ImagePartSize) == 0 &&
           std::memcmp(x.name, y.name, ImagePartSize) == 0;
}

std::vector<uint16_t> ChangedItems(const CatalogueItems &catalogue, const ImageItems &image) {
    std::vector<uint16_t> changed;
    for (int i = 0; i < ImageItemCount; ++i) {
        if (!SameOnTheLine(catalogue.LineItem(i), image[static_cast<size_t>(i)]))
            changed.push_back(static_cast<uint16_t>(i));
    }
    return changed;
}
