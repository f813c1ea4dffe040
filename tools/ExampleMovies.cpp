#include "ExampleMovies.h"

#include "MovieBuilder.h"

namespace tvx::builder {

std::vector<uint8_t> BuildHelloMovie() {
    MovieBuilder movie;
    movie.SetVersion(8).SetCompressed(true).SetStageSize(550, 400).SetFrameRate(0x0C00);
    movie.AddTag(kTagFileAttributes, TagWriter().U32(0));
    movie.AddTag(kTagBackgroundColor, TagWriter().Rgb(0x33, 0x66, 0x99));
    for (const char* label : {"hello", "tvx", "player"}) {
        movie.AddTag(kTagFrameLabel, TagWriter().String(label));
        movie.ShowFrame();
    }
    return movie.Build();
}

}  // namespace tvx::builder
