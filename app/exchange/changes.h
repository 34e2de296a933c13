// What a register is to be sent: the items of the catalogue, as the line would carry them, that
// differ from what the register holds by its image.
#pragma once

#include <array>
#include <cstdint>
#include <vector>

#include "store/goods_file.h"
#include "store/register_image.h"

// The catalogue by item number: the record that answers a load of each item 0 to 1000 (the
// first of its code in file order), or none.
class CatalogueItems {
  public:
    // Reads the goods file; a file that does not open is an empty catalogue, as every load
    // would then be answered "not there".
    static CatalogueItems Read();
    static CatalogueItems Of(const std::vector<GoodsRecord> &records);

    // The item as the link would load it: the goods block and the name the register would take,
    // or ImageItem::Nothing() when the catalogue has no such code.
    ImageItem LineItem(int item) const;

  private:
    std::vector<GoodsRecord> records_;
    std::array<int32_t, ImageItemCount> index_{};  // into records_, -1: none
};

// Whether the register would take the same bytes: names compared in the register's code page,
// barcodes up to their end.
bool SameOnTheLine(const ImageItem &a, const ImageItem &b);

// The items to send, in item order: those the image does not know and those that differ.
std::vector<uint16_t> ChangedItems(const CatalogueItems &catalogue, const ImageItems &image);
