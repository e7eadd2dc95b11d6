import { useEffect, useState } from "react";
import { useTranslation } from "react-i18next";
import * as Dialog from "@radix-ui/react-dialog";
import { is_in_webview, listen_event } from "../shell/bridge";
import { fixture_block } from "../status/fixtures";

export interface BlockPayload {
  bundle_id: string;
  mode: string;
}

function as_payload(p: unknown): BlockPayload | null {
  if (typeof p !== "object" || p === null) return null;
  const v = p as Record<string, unknown>;
  return { bundle_id: typeof v.bundle_id === "string" ? v.bundle_id : "", mode: typeof v.mode === "string" ? v.mode : "" };
}

export function BlockDialog() {
  const { t } = useTranslation();
  const [payload, setPayload] = useState<BlockPayload | null>(() => (is_in_webview() ? null : fixture_block(location.search)));
  useEffect(() => {
    if (!is_in_webview()) return;
    return listen_event("tarvik://block-dialog", (p) => {
      const v = as_payload(p);
      if (v) setPayload(v);
    });
  }, []);
  const known = payload?.mode === "warn" || payload?.mode === "deter";
  return (
    <Dialog.Root open={payload !== null} onOpenChange={(open) => !open && setPayload(null)}>
      <Dialog.Portal>
        <Dialog.Overlay className="fixed inset-0 bg-overlay/70" />
        <Dialog.Content className="fixed inset-6 m-auto h-fit max-w-[384px] rounded-xl border border-line bg-bg p-5 shadow-xl" aria-describedby={undefined}>
          <Dialog.Title className="text-base font-semibold">{known ? t(`block.${payload!.mode}.title`) : ""}</Dialog.Title>
          {known ? <p className="mt-2 text-sm">{t(`block.${payload!.mode}.body`)}</p> : null}
          <p className="mt-2 truncate text-xs text-muted">{payload?.bundle_id}</p>
          <div className="mt-4 flex justify-end">
            <Dialog.Close asChild>
              <button type="button" className="btn-primary px-3 py-1 text-xs">
                {t("block.dismiss")}
              </button>
            </Dialog.Close>
          </div>
        </Dialog.Content>
      </Dialog.Portal>
    </Dialog.Root>
  );
}
