#include "app/agent/commands/file_identity.h"

#include "core/catalog/catalog.h"

namespace commands {
namespace {

namespace fi = platform::windows::file_info;

class CatalogueRules final : public fi::Catalogue {
 public:
  std::optional<std::string> publisher_from_subject(std::string_view subject) const override {
    return catalog::publisher_from_subject(subject);
  }
  std::optional<std::string> slug_by_package_family(std::string_view path,
                                                    std::optional<std::string_view> publisher) const override {
    return catalog::slug_by_package_family(catalog::init_index(), path, publisher);
  }
  fi::AppIdentity match_package_family_name(std::optional<std::string_view> candidate,
                                            std::optional<std::string_view> product_name, std::string_view file_name,
                                            std::optional<std::string_view> publisher) const override {
    catalog::AppIdentity id = catalog::match_package_family_name(candidate, product_name, file_name, publisher);
    return fi::AppIdentity{std::move(id.name), std::move(id.publisher)};
  }
  bool has_app(std::string_view name, std::optional<std::string_view> publisher) const override {
    return catalog::is_match(catalog::find_app_by_name_and_publisher(name, publisher));
  }
  std::optional<std::string> match_installed_app(std::string_view family, int origin,
                                                 std::optional<std::string_view> signer_publisher,
                                                 std::string_view image_path,
                                                 std::optional<std::string_view> install_path) const override {
    return catalog::match_installed_app(catalog::init_index(), family, origin, signer_publisher, image_path,
                                        install_path);
  }
};

}  // namespace

std::shared_ptr<const fi::Catalogue> catalogue_rules() { return std::make_shared<const CatalogueRules>(); }

}  // namespace commands
