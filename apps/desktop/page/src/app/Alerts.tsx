interface AlertsProps {
  texts: readonly string[];
}

// One alert per failure text that is not empty, in the order given.
export function Alerts({ texts }: AlertsProps) {
  return (
    <>
      {texts.map((text, i) =>
        text ? (
          <p key={i} role="alert" className="notice error">
            {text}
          </p>
        ) : null,
      )}
    </>
  );
}
