// Shape bytes from the movie builder, read by a ShapeBuilder over an exact-size copy (so that
// the address sanitizer sees any read past the data), with the edges and fills it made.
#pragma once
#include <gtest/gtest.h>

#pragma GCC diagnostic ignored "-Wmissing-field-initializers"

#include <cstring>
#include <memory>
#include <vector>

#include "ShapeTags.h"
#include "core/MemoryHeap.h"
#include "render/EdgeBuilder.h"
#include "render/FillRecord.h"
#include "render/RasterEdge.h"
#include "render/ShapeBuilder.h"

namespace tvx::testing {

using builder::FillStyleDesc;
using builder::LineStyleDesc;
using builder::MorphDesc;
using builder::Rgba;
using builder::ShapeRecord;
using builder::ShapeDesc;
using builder::StyleTables;

// Owns a copy of the bytes, the builder over them and the lists it fills.
struct ParsedShape {
    std::unique_ptr<uint8_t[]> bytes;
    size_t size;
    RasterEdge* edges = nullptr;
    FillRecord* fills = nullptr;
    std::unique_ptr<ShapeBuilder> builder;

    ParsedShape(const std::vector<uint8_t>& data, int code, const TransformMatrix& matrix = TransformMatrix(),
                int32_t version = 8)
        : bytes(new uint8_t[data.size() ? data.size() : 1]), size(data.size()) {
        if (!data.empty()) std::memcpy(bytes.get(), data.data(), data.size());
        builder = std::make_unique<ShapeBuilder>(nullptr, bytes.get(), 0, int32_t(size), matrix);
        const ShapeTagOptions options = ShapeTagOptions::ForTag(code);
        builder->colorsHaveAlpha = options.colorsHaveAlpha;
        builder->lineStyleMode = options.lineStyleMode;
        builder->version = version;
        builder->edgeList = &edges;
        builder->fillList = &fills;
    }
    ~ParsedShape() {
        builder.reset();
        FreeEdgeList(&edges);
        FreeFillList(&fills);
    }
    std::vector<RasterEdge*> Edges() const {
        std::vector<RasterEdge*> out;
        for (RasterEdge* e = edges; e; e = e->next) out.insert(out.begin(), e);
        return out;
    }
};

inline uint32_t Rgb(PixelLanes c) {
    return LaneRed(c) << 16 | LaneGreen(c) << 8 | LaneBlue(c);
}

}  // namespace tvx::testing
