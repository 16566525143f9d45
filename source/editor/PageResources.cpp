/*
 * Serves the compiled-in page to the web view. pageFiles lists each file's request name, MIME type
 * and bytes. pageResourceFor turns a request path into a name with pageFileNameForPath, logs it,
 * and finds that name by a linear scan of the list. A match is returned as a copy of its bytes
 * with its type, and a miss is logged as a 404 and answers nothing.
 */
#include "PageResources.h"

#include "BootLog.h"
#include "VesprelPageData.h" // generated at build time from the page's folder

namespace vesprel
{

const std::vector<PageFile>& pageFiles()
{
    // Built on first use. The names must equal what pageFileNameForPath produces: a request for
    // "/js/app.js" looks up "js/app.js".
    static const std::vector<PageFile> files {
        { "index.html", "text/html", VesprelPage::index_html, VesprelPage::index_htmlSize },
        { "vesprel.css", "text/css", VesprelPage::vesprel_css, VesprelPage::vesprel_cssSize },
        { "js/base.js", "text/javascript", VesprelPage::base_js, VesprelPage::base_jsSize },
        { "js/menu.js", "text/javascript", VesprelPage::menu_js, VesprelPage::menu_jsSize },
        { "js/controles.js", "text/javascript", VesprelPage::controles_js, VesprelPage::controles_jsSize },
        { "js/panneaux.js", "text/javascript", VesprelPage::panneaux_js, VesprelPage::panneaux_jsSize },
        { "js/app.js", "text/javascript", VesprelPage::app_js, VesprelPage::app_jsSize },
        { "js/ondes.js", "text/javascript", VesprelPage::ondes_js, VesprelPage::ondes_jsSize },
        { "js/dispositions.js", "text/javascript", VesprelPage::dispositions_js, VesprelPage::dispositions_jsSize },
        { "plaque.jpg", "image/jpeg", VesprelPage::plaque_jpg, VesprelPage::plaque_jpgSize },
        { "fonts/jost.woff2", "font/woff2", VesprelPage::jost_latin_500_normal_woff2,
          VesprelPage::jost_latin_500_normal_woff2Size },
        { "fonts/inter.woff2", "font/woff2", VesprelPage::inter_latin_600_normal_woff2,
          VesprelPage::inter_latin_600_normal_woff2Size },
        { "juce/index.js", "text/javascript", VesprelPage::index_js, VesprelPage::index_jsSize },
        { "juce/check_native_interop.js", "text/javascript", VesprelPage::check_native_interop_js,
          VesprelPage::check_native_interop_jsSize },
    };
    return files;
}

juce::String pageFileNameForPath (const juce::String& path)
{
    // Only the bare "/" becomes "index.html". "/js/menu.js" drops its leading slash to give
    // "js/menu.js", and a path without any slash stays unchanged, so "" finds no file.
    if (path == "/")
        return "index.html";

    return path.containsChar ('/') ? path.fromFirstOccurrenceOf ("/", false, false) : path;
}

std::optional<juce::WebBrowserComponent::Resource> pageResourceFor (const juce::String& path)
{
    const auto name = pageFileNameForPath (path);
    // Every request is logged, including the ones that are found.
    bootLog ("resource " + name);

    for (const auto& file : pageFiles())
    {
        if (name == file.name)
        {
            // The page's texts are UTF-8. Without the charset, WebKitGTK reads a resource that
            // comes from the provider as Latin-1, whatever the page's own meta element says.
            juce::String type (file.mimeType);
            // The charset is added only to text/ types (the page, style sheet and scripts); the
            // image and fonts keep their bare type.
            if (type.startsWith ("text/"))
                type << "; charset=utf-8";

            const auto* bytes = reinterpret_cast<const std::byte*> (file.data);
            // The bytes from data to data + size are copied into the Resource's vector, which the
            // web view then holds.
            return juce::WebBrowserComponent::Resource { { bytes, bytes + file.size }, type };
        }
    }

    bootLog ("resource 404 " + name);
    return std::nullopt;
}

} // namespace vesprel
