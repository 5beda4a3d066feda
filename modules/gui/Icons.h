#pragma once

// Inline icons: "inline:" + short name + "/" + SVG text, drawn through
// Tamsor::getIconPath like the embedded SVG files.

namespace Tamsor::Icons
{
    /** A clock face. */
    inline constexpr const char* clockIcon =
        "inline:clock/" R"svg(<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 512 512"><path d="M8 256 A248 248 0 1 1 504 256 A248 248 0 1 1 8 256 Z M56 256 A200 200 0 1 0 456 256 A200 200 0 1 0 56 256 Z M232 112 L280 112 L280 246 L360 326 L326 360 L232 266 Z"/></svg>)svg";
    /** A cross. */
    inline constexpr const char* deleteIcon =
        "inline:delete/" R"svg(<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 320 512"><path d="M67.8 124.2 L291.8 348.2 L252.2 387.8 L28.2 163.8 Z M291.8 163.8 L67.8 387.8 L28.2 348.2 L252.2 124.2 Z"/></svg>)svg";
    /** An arrow entering a door frame. */
    inline constexpr const char* loginSignUpIcon =
        "inline:login-sign-up/" R"svg(<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 512 512"><path d="M208 32 L480 32 L480 480 L208 480 L208 416 L416 416 L416 96 L208 96 Z M32 224 L200 224 L200 144 L336 256 L200 368 L200 288 L32 288 Z"/></svg>)svg";
    /** A key. */
    inline constexpr const char* loginKeyIcon =
        "inline:login-key/" R"svg(<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 512 512"><path d="M32 352 A128 128 0 1 1 288 352 A128 128 0 1 1 32 352 Z M88 384 A40 40 0 1 0 168 384 A40 40 0 1 0 88 384 Z M230 262 L420 72 L480 72 L480 132 L440 132 L440 180 L392 180 L392 228 L344 228 L296 276 L250 282 Z"/></svg>)svg";
    /** A person's head and shoulders. */
    inline constexpr const char* solidUserIcon =
        "inline:solid-user/" R"svg(<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 448 512"><path d="M112 128 A112 112 0 1 1 336 128 A112 112 0 1 1 112 128 Z M24 480 L32 392 L80 320 L160 288 L288 288 L368 320 L416 392 L424 480 Z"/></svg>)svg";
    /** A padlock. */
    inline constexpr const char* solidLockIcon =
        "inline:solid-lock/" R"svg(<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 448 512"><path d="M32 224 L416 224 L416 480 L32 480 Z M84 232 L84 138.1 L123 50.2 L224 9.8 L325 50.2 L364 138.1 L364 232 L308 232 L308 149.9 L283 93.8 L224 70.2 L165 93.8 L140 149.9 L140 232 Z"/></svg>)svg";
    /** An eye. */
    inline constexpr const char* solidEyeIcon =
        "inline:solid-eye/" R"svg(<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 576 512"><path d="M16 256 Q288 -74 560 256 Q288 586 16 256 Z M176 256 A112 112 0 1 0 400 256 A112 112 0 1 0 176 256 Z M224 256 A64 64 0 1 1 352 256 A64 64 0 1 1 224 256 Z"/></svg>)svg";
    /** An eye struck through. */
    inline constexpr const char* solidEyeSlashIcon =
        "inline:solid-eye-slash/" R"svg(<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 640 512"><path d="M48 256 Q320 -74 592 256 Q320 586 48 256 Z M208 256 A112 112 0 1 0 432 256 A112 112 0 1 0 208 256 Z M256 256 A64 64 0 1 1 384 256 A64 64 0 1 1 256 256 Z M112.3 30.4 L560.3 446.4 L527.7 481.6 L79.7 65.6 Z"/></svg>)svg";
    /** The maker's logo mark. */
    inline constexpr const char* modalTamsorLogoIcon =
        "inline:modal-tamsor-logo/" R"svg(<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 800 800"><path d="M20 400 A380 380 0 1 1 780 400 A380 380 0 1 1 20 400 Z M84 400 A316 316 0 1 0 716 400 A316 316 0 1 0 84 400 Z M210 210 L590 210 L590 290 L440 290 L440 620 L360 620 L360 290 L210 290 Z"/></svg>)svg";
}
