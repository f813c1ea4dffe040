// The clips of a field's embedded images: made when layout reaches their anchors, placed beside the text,
// and removed with the text they are anchored to.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "FieldRig.h"
#include "ShapeTags.h"
#include "core/MemoryHeap.h"
#include "player/CorePlayer.h"
#include "player/DisplayObject.h"
#include "player/UrlRequest.h"

namespace tvx {
namespace {

using builder::PlaceDesc;

// A placed HTML field 200 pixels wide and an exported sprite "pic" holding a 30 x 20 pixel shape.
struct ImageRig {
    testing::Stage stage;
    TextFieldEngine* engine = nullptr;
    DisplayObject* field = nullptr;

    ImageRig() {
        builder::MovieBuilder movie;
        movie.SetVersion(8);
        movie.AddTag(
            48, builder::FontBody(builder::FixedAdvanceFont(1, "Mono", testing::RigCodes(), 100, 800, 200)));
        builder::AddShape(movie, 2, 20, builder::RectDesc{0, 600, 0, 400});
        builder::MovieBuilder sprite;
        builder::AddPlace(sprite, PlaceDesc{.depth = 1, .character = 20});
        sprite.ShowFrame();
        builder::AddSprite(movie, 10, sprite);
        movie.AddTag(kTagExport, builder::TagWriter().U16(1).U16(10).String("pic").Data());
        builder::EditTextFields text;
        text.id = 2;
        text.bounds = builder::RectDesc{0, 4000, 0, 8000};
        text.flags = 0x0001 | 0x0008 | 0x0020 | 0x0100 | 0x0200;
        text.fontId = 1;
        text.height = 240;
        movie.AddTag(kTagEditText, builder::EditTextBody(text));
        builder::AddPlace(movie, PlaceDesc{.depth = 1, .character = 2});
        movie.ShowFrame();
        stage.Load(movie.Build());
        field = stage.ChildAt(1);
        engine = field ? field->props->textField : nullptr;
    }

    TextImage* AddImage(int32_t position, int32_t align, int32_t width, int32_t height, int32_t hspace) {
        auto* image = new (AllocateMemory(sizeof(TextImage))) TextImage();
        image->position = position;
        image->src = static_cast<char*>(AllocateMemory(4));
        std::memcpy(image->src, "pic", 4);
        image->align = align;
        image->width = width;
        image->height = height;
        image->hspace = hspace;
        TextImage** link = &engine->images;
        while (*link) link = &(*link)->next;
        *link = image;
        return image;
    }

    double Property(DisplayObject* clip, int32_t index) {
        return stage.player.GetClipPropertyNumber(clip->timeline, index);
    }

    std::vector<int32_t> Positions() const {
        std::vector<int32_t> out;
        for (TextImage* i = engine->images; i; i = i->next) out.push_back(i->position);
        return out;
    }

    int32_t Children() const {
        int32_t n = 0;
        for (DisplayObject* c = field->firstChild; c; c = c->nextSibling) ++n;
        return n;
    }
};

TEST(FieldImages, ClipsFloatBesideTheTextAndGoWithTheirPlaceholders) {
    ImageRig rig;
    ASSERT_NE(rig.engine, nullptr);
    rig.engine->ReplaceSelection(reinterpret_cast<const uint16_t*>(u"x\ra\rb\rc\rd"), 9, false);
    TextImage* left = rig.AddImage(2, 0, 0, 0, 5);
    TextImage* middle = rig.AddImage(4, 0, 0, 0, 0);
    TextImage* right = rig.AddImage(6, 1, 50, 20, 5);
    rig.engine->RelayoutLines(0, 0);

    // Each image gets a clip at the lowest free depth of the field once layout passes its anchor's line.
    ASSERT_NE(left->clip, nullptr);
    ASSERT_NE(middle->clip, nullptr);
    ASSERT_NE(right->clip, nullptr);
    EXPECT_EQ(left->clip->depth, 0);
    EXPECT_EQ(middle->clip->depth, 1);
    EXPECT_EQ(right->clip->depth, 2);
    EXPECT_EQ(left->clip->parent, rig.field);
    // An image without a size takes its clip's; a given size is put on the clip.
    EXPECT_EQ(left->width, 30);
    EXPECT_EQ(left->height, 20);
    EXPECT_EQ(rig.Property(right->clip, 8), 50.0);
    // Left: its space from the edge. Right, in the 200 pixel field: 200 - 0 - 5 - 50 - 4.
    EXPECT_EQ(rig.Property(left->clip, 0), 5.0);
    EXPECT_EQ(rig.Property(right->clip, 0), 141.0);
    // Below the line that holds the anchor: the heights of lines 0 and 1, in pixels.
    LineMetrics m0, m1;
    rig.engine->GetLineMetrics(0, &m0);
    rig.engine->GetLineMetrics(1, &m1);
    EXPECT_EQ(rig.Property(left->clip, 1), (m0.height + m1.height) / 20.0);

    // Deleting "\rb" takes the image anchored at "b" and its clip; the later image moves back.
    rig.engine->DeleteRange(3, 5);
    EXPECT_EQ(rig.Positions(), (std::vector<int32_t>{2, 4}));
    EXPECT_EQ(rig.Children(), 2);
    // A deletion that ends just before an anchor leaves that image (its placeholder stays).
    rig.engine->DeleteRange(1, 2);
    EXPECT_EQ(rig.Positions(), (std::vector<int32_t>{1, 3}));
    EXPECT_EQ(rig.Children(), 2);
    // A deletion across everything leaves no image and no clip.
    rig.engine->DeleteRange(0, rig.engine->textLength);
    EXPECT_TRUE(rig.Positions().empty());
    EXPECT_EQ(rig.Children(), 0);
}

TEST(FieldImages, TheNextClipTakesTheFirstFreeDepth) {
    ImageRig rig;
    ASSERT_NE(rig.engine, nullptr);
    rig.engine->ReplaceSelection(reinterpret_cast<const uint16_t*>(u"x\ra\rb\rc\rd\re"), 11, false);
    for (int32_t p : {2, 4, 6, 8}) rig.AddImage(p, 0, 10, 10, 0);
    rig.engine->RelayoutLines(0, 0);
    ASSERT_EQ(rig.Children(), 4);
    // The clip at depth 1 goes; a new image fills that gap before depth 4.
    rig.engine->DeleteRange(3, 5);
    TextImage* late = rig.AddImage(rig.engine->textLength - 1, 0, 10, 10, 0);
    rig.engine->PlaceTrailingImages();
    ASSERT_NE(late->clip, nullptr);
    EXPECT_EQ(late->clip->depth, 1);
}

// File images get an empty holder clip named by their id and a load request into it (by its path); the
// loader then attaches what it loaded: a sized image scales the content (a natural size of zero or less
// keeps the scale) and is masked by a clip over the field's frame; an unsized one takes the natural size.
TEST(FieldImages, FileImagesLoadIntoHoldersAndAttachWhatArrived) {
    ImageRig rig;
    rig.engine->SetText(R"(<img src="a.png" id="p" width="40" height="30">x)"
                        R"(<img src="b.jpg" id="q" width="40" height="30">y<img src="c.gif" id="r">z)",
                        true);
    TextImage* p = rig.engine->images;
    ASSERT_TRUE(p && p->next && p->next->next);
    TextImage* q = p->next;
    TextImage* r = q->next;
    ASSERT_TRUE(p->clip && q->clip && r->clip);
    EXPECT_EQ(rig.stage.Name(p->clip), "p");
    EXPECT_EQ(p->clip->character->id, 65530);
    std::vector<std::string> loads;
    for (UrlRequest* u = rig.stage.player.urlQueueHead; u; u = u->next) {
        EXPECT_EQ(u->kind & UrlRequest::kClipTarget, uint32_t(UrlRequest::kClipTarget));
        loads.push_back(std::string(u->url) + " " + u->target);
    }
    ASSERT_EQ(loads.size(), 3u);
    EXPECT_NE(loads[0].find("a.png /"), std::string::npos);
    EXPECT_EQ(loads[0].substr(loads[0].size() - 2), "/p");
    rig.engine->AttachImage(p->clip, 80, 60);
    EXPECT_TRUE(p->loaded);
    EXPECT_EQ(rig.Property(p->clip, 2), 50);
    EXPECT_EQ(rig.Property(p->clip, 3), 50);
    ASSERT_NE(p->maskClip, nullptr);
    EXPECT_EQ(rig.stage.Name(p->maskClip), "clipper-o-Depth" + std::to_string(p->clip->depth));
    EXPECT_EQ(p->maskClip->depth, p->clip->depth + 10000);
    rig.engine->AttachImage(q->clip, 0, -5);
    EXPECT_EQ(rig.Property(q->clip, 2), 100) << "no division by a natural width of 0";
    EXPECT_EQ(rig.Property(q->clip, 3), 100);
    rig.engine->AttachImage(r->clip, 25, 15);
    EXPECT_EQ(r->width, 25);
    EXPECT_EQ(r->height, 15);
    // A clip no image answers to changes nothing.
    rig.engine->AttachImage(rig.field, 10, 10);
    // A new frame cuts the images to it: each mask is made again, none is left behind.
    const int32_t children = rig.Children();
    rig.engine->SetFrame(Rect{0, 6000, 0, 8000});
    EXPECT_EQ(rig.Children(), children);
    for (TextImage* image : {p, q, r}) {
        ASSERT_NE(image->maskClip, nullptr);
        Rect bounds;
        image->maskClip->GetBounds(&bounds, false, true);
        EXPECT_GE(bounds.Width(), 6000);
        EXPECT_LE(bounds.Width(), 6040);
        EXPECT_EQ(image->clip->props->maskPartner, image->maskClip);
    }
    // Deleting the text takes the holders and their masks.
    rig.engine->SetText("", true);
    EXPECT_EQ(rig.Children(), 0);
}

// The lines beside an image are narrowed for it; once its placeholder is deleted they are as wide as in a
// field that never had the image (the oracle: a second field given the remaining text), and the HTML no
// longer carries the image's margins.
TEST(FieldImages, DeletingAnImageGivesItsLinesTheirWidthBack) {
    // About 12 pixels a word in the 200 pixel field: several lines.
    std::string words;
    for (int i = 0; i < 8; ++i) words += "one two three four five six seven eight nine ten ";
    auto lines = [](TextFieldEngine* e) {
        std::vector<int32_t> counts;
        for (int32_t i = 0; i < e->lineCount; ++i) counts.push_back(e->lines[i]->entryCount);
        return counts;
    };
    auto html = [](TextFieldEngine* e) {
        char* text = e->GetText();
        std::string s = text ? text : "";
        FreeMemory(text);
        return s;
    };
    for (const char* align : {"left", "right"}) {
        ImageRig rig, oracle;
        ASSERT_NE(rig.engine, nullptr);
        ASSERT_NE(oracle.engine, nullptr);
        for (ImageRig* r : {&rig, &oracle}) {
            r->engine->flags |= kFieldWordWrap;
            r->engine->UpdateTransform();
        }
        rig.engine->SetText(("ab <img src=\"pic\" width=\"120\" height=\"60\" align=\"" + std::string(align) + "\">" + words)
                                .c_str(),
                            true);
        oracle.engine->SetText(("ab " + words).c_str(), true);
        ASSERT_EQ(rig.Positions(), (std::vector<int32_t>{3})) << align;
        ASSERT_GT(rig.engine->lineCount, oracle.engine->lineCount) << align << ": the image narrows the lines beside it";
        rig.engine->DeleteRange(3, 4);
        EXPECT_TRUE(rig.Positions().empty()) << align;
        EXPECT_EQ(rig.Children(), 0) << align;
        EXPECT_EQ(lines(rig.engine), lines(oracle.engine)) << align;
        EXPECT_EQ(html(rig.engine), html(oracle.engine)) << align;
    }
}

// Text deleted above an image moves it and the lines beside it up: they are narrowed as in a field given
// the remaining text and image from the start, and no line below keeps a margin of the old place.
TEST(FieldImages, DeletingTextAboveAnImageMovesItsMarginsWithIt) {
    std::string words;
    for (int i = 0; i < 8; ++i) words += "one two three four five six seven eight nine ten ";
    const std::string image = "<img src=\"pic\" width=\"120\" height=\"60\">";
    auto lines = [](TextFieldEngine* e) {
        std::vector<int32_t> counts;
        for (int32_t i = 0; i < e->lineCount; ++i) counts.push_back(e->lines[i]->entryCount);
        return counts;
    };
    ImageRig rig, oracle;
    ASSERT_NE(rig.engine, nullptr);
    ASSERT_NE(oracle.engine, nullptr);
    for (ImageRig* r : {&rig, &oracle}) {
        r->engine->flags |= kFieldWordWrap;
        r->engine->UpdateTransform();
    }
    rig.engine->SetText(("<p>x</p><p>y</p><p>z</p>ab " + image + words).c_str(), true);
    oracle.engine->SetText(("<p>z</p>ab " + image + words).c_str(), true);
    rig.engine->DeleteRange(0, 4);
    EXPECT_EQ(lines(rig.engine), lines(oracle.engine));
}

}  // namespace
}  // namespace tvx
